#include "base/Executor.h"

#include <future>
#include <memory>

namespace tessora::base {

bool Executor::postAndWait(const std::function<void()>& task) {
    // A dropped task destroys its promise unfulfilled, which wakes us as broken_promise.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done = std::move(done), &task] {  // the task alone owns the promise
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        finished.get();
        return true;
    } catch (const std::future_error& error) {
        if (error.code() == std::future_errc::broken_promise) return false;
        throw;
    }
}

}  // namespace tessora::base
