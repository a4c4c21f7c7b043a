#pragma once
// A mutex whose holder inherits the priority of a real-time thread that waits for it: the
// server's IO thread takes the IO lock, while the watch on the main loop may hold it for a few
// stores. Meets BasicLockable, so std::lock_guard works. Thread: any.

#include <pthread.h>

namespace tessora::microphone {

class PriorityInheritingMutex final {
public:
    PriorityInheritingMutex();
    ~PriorityInheritingMutex();
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

}  // namespace tessora::microphone
