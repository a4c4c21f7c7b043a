/*
 * Turns a finished reply check into its log words and one log line, and gives QML the same words,
 * so log and views cannot drift apart. Absent values become a dash in the line and null in QML.
 */
#include "NorvFeedbackKit/FeedbackReplyCheckReport.h"

#include <cmath>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackQmlValues.h"

namespace tessora::feedback {

std::string FeedbackReplyCheckReport::Outcome::name() const {
    switch (kind) {
    // A failure with status 503 reads "http503"; one without a status reads "error".
    case Kind::failed: return status ? "http" + std::to_string(*status) : "error";
    case Kind::ok: return "ok";
    case Kind::legacyFallback: return "legacy";
    case Kind::rateLimited: return "429";
    case Kind::cancelled: return "cancelled";
    }
    return "error";
}

std::string FeedbackReplyCheckReport::logLine() const {
    std::string line = "replies.check trigger=";
    line += rawValue(trigger);
    line += " state=";
    line += followUp ? std::string(rawValue(*followUp)) : "-";
    line += " tickets=" + std::to_string(tickets);
    line += " result=" + outcome.name();
    line += " unread=" + std::to_string(unreadCount);
    line += " next=";
    line += nextCheckAt ? FeedbackDateParser::formatInternetDate(*nextCheckAt) : "-";
    line += " pollAfterS=";
    // 2^63 itself is out of range; anything below it truncates into an int64.
    constexpr double int64Bound = 9223372036854775808.0;
    // Converting a double outside the int64 range is undefined behaviour, so finiteness and both
    // bounds are checked before the cast. Fractions are cut off: 900.7 is logged as 900.
    if (pollAfter && std::isfinite(*pollAfter) && std::trunc(*pollAfter) < int64Bound &&
        std::trunc(*pollAfter) >= -int64Bound) {
        line += std::to_string(static_cast<std::int64_t>(std::trunc(*pollAfter)));
    } else {
        line += "-";
    }
    return line;
}

QString FeedbackReplyCheckReport::qmlTrigger() const { return qmlText(std::string(rawValue(trigger))); }

QVariant FeedbackReplyCheckReport::qmlFollowUp() const {
    // Naming std::optional<std::string> selects the text overload of qmlOptional and gives both
    // branches one type.
    return qmlOptional(followUp ? std::optional<std::string>(rawValue(*followUp)) : std::nullopt);
}

QString FeedbackReplyCheckReport::qmlOutcome() const { return qmlText(outcome.name()); }
QVariant FeedbackReplyCheckReport::qmlNextCheckAt() const { return qmlOptional(nextCheckAt); }
QVariant FeedbackReplyCheckReport::qmlPollAfter() const { return qmlOptional(pollAfter); }
QString FeedbackReplyCheckReport::qmlLogLine() const { return qmlText(logLine()); }

}  // namespace tessora::feedback
