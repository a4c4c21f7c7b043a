#include "base/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tessora::base {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration fromSeconds(double seconds) {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// pthread names hold 15 characters; the last label component is the part worth seeing in top.
std::string threadName(const std::string& label) {
    const auto dot = label.rfind('.');
    std::string name =
        dot == std::string::npos || dot + 1 == label.size() ? label : label.substr(dot + 1);
    name.resize(std::min<std::size_t>(name.size(), 15));
    return name;
}

}  // namespace

struct SerialQueue::Core {
    struct Task {
        std::function<void()> work;
        std::optional<CancelToken> token;  // delayed tasks only
    };
    struct Delayed {
        SteadyClock::time_point latest;
        CancelToken token;
        std::function<void()> work;
    };
    using DelayedKey = std::pair<SteadyClock::time_point, std::uint64_t>;  // due, then order

    explicit Core(std::string name) : label(std::move(name)) {}

    void run() noexcept;
    void moveDueTasks(SteadyClock::time_point now);
    SteadyClock::time_point nextWakeUp() const;

    const std::string label;
    std::atomic<std::thread::id> threadId{};

    std::mutex sperre;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::map<DelayedKey, Delayed> delayed;
    std::uint64_t nextOrder = 0;
    bool stopping = false;
};

void SerialQueue::Core::moveDueTasks(SteadyClock::time_point now) {
    while (!delayed.empty() && delayed.begin()->first.first <= now) {
        auto node = delayed.extract(delayed.begin());
        tasks.push_back({std::move(node.mapped().work), std::move(node.mapped().token)});
    }
}

// The earliest moment by which some delayed task must run; waking then also catches every task
// that is due by then.
SteadyClock::time_point SerialQueue::Core::nextWakeUp() const {
    auto earliest = SteadyClock::time_point::max();
    for (const auto& [key, entry] : delayed) earliest = std::min(earliest, entry.latest);
    return earliest;
}

void SerialQueue::Core::run() noexcept {
    pthread_setname_np(pthread_self(), threadName(label).c_str());
    threadId.store(std::this_thread::get_id());

    std::unique_lock lock(sperre);
    for (;;) {
        moveDueTasks(SteadyClock::now());
        if (!tasks.empty()) {
            Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            // The check sits on this thread, so a cancel() made here before the task starts
            // always wins.
            if (!task.token || !task.token->isCancelled()) task.work();
            task = {};  // what the task captured dies outside the lock: it may post
            lock.lock();
            continue;
        }
        if (stopping) return;
        if (delayed.empty()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, nextWakeUp());
        }
    }
}

SerialQueue::SerialQueue(std::string label) : m_core(std::make_shared<Core>(std::move(label))) {
    m_thread = std::thread([core = m_core] { core->run(); });
}

SerialQueue::~SerialQueue() {
    stop();
    if (m_thread.joinable()) m_thread.detach();  // only left joinable when freed from its own task
}

void SerialQueue::post(std::function<void()> task) {
    const std::lock_guard lock(m_core->sperre);
    if (m_core->stopping) return;  // the refused task dies after the lock is released
    m_core->tasks.push_back({std::move(task), std::nullopt});
    // Notified under the lock: once the task has run, its owner may free this queue, and a
    // poster on another thread must be done with it by then.
    m_core->wake.notify_one();
}

bool SerialQueue::isCurrent() const { return m_core->threadId.load() == std::this_thread::get_id(); }

const std::string& SerialQueue::label() const { return m_core->label; }

bool SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        {
            std::lock_guard lock(m_core->sperre);
            if (m_core->stopping) return false;
        }
        task();
        return true;
    }
    return postAndWait(task);
}

CancelToken SerialQueue::after(double seconds, std::function<void()> task, double leeway) {
    CancelToken token;
    const auto due = SteadyClock::now() + fromSeconds(seconds);
    {
        const std::lock_guard lock(m_core->sperre);
        if (m_core->stopping) return token;
        m_core->delayed.emplace(Core::DelayedKey{due, m_core->nextOrder++},
                                Core::Delayed{due + fromSeconds(leeway), token, std::move(task)});
        m_core->wake.notify_one();  // under the lock, as in post()
    }
    return token;
}

void SerialQueue::stop() {
    std::deque<Core::Task> dropped;
    std::map<Core::DelayedKey, Core::Delayed> droppedDelayed;
    const bool onQueue = isCurrent();
    {
        std::lock_guard lock(m_core->sperre);
        m_core->stopping = true;
        droppedDelayed.swap(m_core->delayed);
        if (onQueue) dropped.swap(m_core->tasks);
    }
    m_core->wake.notify_one();
    dropped.clear();
    droppedDelayed.clear();
    if (!onQueue && m_thread.joinable()) m_thread.join();
}

}  // namespace tessora::base
