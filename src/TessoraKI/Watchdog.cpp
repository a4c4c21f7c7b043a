#include "TessoraKI/Watchdog.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tessora::ki {

void startWatchdog(pid_t parent) {
    std::thread([parent] {
        pthread_setname_np(pthread_self(), "ki-waechter");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const pid_t now = getppid();
            // no line, no clean-up: a partial file stays for the next run to remove
            if (now != parent || now == 1) _exit(2);
        }
    }).detach();
}

}  // namespace tessora::ki
