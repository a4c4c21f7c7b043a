#pragma once
// One way out the feedback views offer for a failed send: retry after a date, send by mail,
// send again, or give up. Thread: any; plain value.

namespace tessora::feedback {

struct FeedbackRecovery {
    enum class Kind { retry, mail, resend, dismiss };

    Kind kind = Kind::dismiss;
    // With retry: when a new attempt is allowed (wall-clock seconds since the epoch).
    double after = 0;

    static FeedbackRecovery retry(double after) { return {Kind::retry, after}; }
    static FeedbackRecovery mail() { return {Kind::mail}; }
    static FeedbackRecovery resend() { return {Kind::resend}; }
    static FeedbackRecovery dismiss() { return {Kind::dismiss}; }

    // The date counts only for retry.
    bool operator==(const FeedbackRecovery& other) const {
        return kind == other.kind && (kind != Kind::retry || after == other.after);
    }
};

}  // namespace tessora::feedback
