#pragma once
// The runtime's log lines go through here, so setzeLogStufe can hold back what lies below the
// chosen level. Thread: any.

#include "base/Log.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

bool protokolliert(LogStufe stufe);

inline constexpr base::Log kProtokoll{"software.ombrelon.tessora", "seq2seq"};

template <class... A>
void protokolliere(LogStufe stufe, std::string_view format, const A&... argumente) {
    if (!protokolliert(stufe)) {
        return;
    }
    // the log has no warning level of its own; notice is the one between info and error
    const base::LogLevel level = stufe == LogStufe::info      ? base::LogLevel::info
                                 : stufe == LogStufe::warnung ? base::LogLevel::notice
                                                              : base::LogLevel::error;
    kProtokoll.write(level, format, argumente...);
}

}  // namespace tessora::seq2seq
