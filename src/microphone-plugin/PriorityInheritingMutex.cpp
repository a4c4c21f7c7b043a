#include "microphone-plugin/PriorityInheritingMutex.h"

namespace tessora::microphone {

PriorityInheritingMutex::PriorityInheritingMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Without priority inheritance a watch preempted while holding the lock would keep the
    // real-time thread waiting; the mutex still works if the protocol cannot be set.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

PriorityInheritingMutex::~PriorityInheritingMutex() { pthread_mutex_destroy(&m_mutex); }

}  // namespace tessora::microphone
