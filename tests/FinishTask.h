#pragma once
// Runs a task to its end on the calling thread's event loop (QCoro::waitFor wants a result that
// can be built empty, which Expected cannot).

#include <optional>
#include <utility>

#include <QCoroTask>

namespace tessora::test {

template <class T>
T finish(QCoro::Task<T> task) {
    std::optional<T> result;
    auto keep = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
    QCoro::waitFor(keep());
    return std::move(*result);
}

}  // namespace tessora::test
