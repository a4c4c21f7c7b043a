/*
 * Holds the process-wide minimum log level in an atomic that any thread may set or compare
 * against.
 */
#include "inference/seq2seq/Protokoll.h"

#include <atomic>

namespace tessora::seq2seq {

namespace {

std::atomic<LogStufe> gStufe{LogStufe::info};

}  // namespace

void setzeLogStufe(LogStufe stufe) { gStufe.store(stufe, std::memory_order_relaxed); }

bool protokolliert(LogStufe stufe) {
    // Relies on LogStufe being declared in rising order of severity.
    return static_cast<int>(stufe) >= static_cast<int>(gStufe.load(std::memory_order_relaxed));
}

}  // namespace tessora::seq2seq
