#pragma once
// What one reply check that made a request found: why it ran, how it ended and when the next
// one is due. The store logs its logLine and hands it to onReplyCheck. Thread: any; plain value.

#include <cstdint>
#include <optional>
#include <string>

#include <QVariant>
#include <QtCore/qobjectdefs.h>

#include "NorvFeedbackKit/FollowUp.h"
#include "NorvFeedbackKit/ReplyCheckTrigger.h"

namespace tessora::feedback {

// QML reads it as a value: trigger, state and outcome as their log words, absent values as null.
struct FeedbackReplyCheckReport {
    Q_GADGET
    Q_PROPERTY(QString trigger READ qmlTrigger)
    Q_PROPERTY(QVariant followUp READ qmlFollowUp)
    Q_PROPERTY(qint64 tickets READ qmlTickets)
    Q_PROPERTY(QString outcome READ qmlOutcome)
    Q_PROPERTY(qint64 unreadCount READ qmlUnreadCount)
    Q_PROPERTY(QVariant nextCheckAt READ qmlNextCheckAt)
    Q_PROPERTY(QVariant pollAfter READ qmlPollAfter)
    Q_PROPERTY(QString logLine READ qmlLogLine)

public:
    struct Outcome {
        enum class Kind { failed, ok, legacyFallback, rateLimited, cancelled };

        Kind kind = Kind::ok;
        // failed: the HTTP status of the failed request, when it had one.
        std::optional<int> status{};

        static Outcome failed(std::optional<int> status) { return {Kind::failed, status}; }
        static Outcome ok() { return {Kind::ok, std::nullopt}; }
        static Outcome legacyFallback() { return {Kind::legacyFallback, std::nullopt}; }
        static Outcome rateLimited() { return {Kind::rateLimited, std::nullopt}; }
        static Outcome cancelled() { return {Kind::cancelled, std::nullopt}; }

        bool operator==(const Outcome&) const = default;

        // "http503", "error", "ok", "legacy", "429", "cancelled".
        std::string name() const;
    };

    ReplyCheckTrigger trigger = ReplyCheckTrigger::manual;
    std::optional<FollowUp> followUp{};
    std::int64_t tickets = 0;
    Outcome outcome{};
    std::int64_t unreadCount = 0;
    // Wall-clock seconds since the epoch.
    std::optional<double> nextCheckAt{};
    // Seconds.
    std::optional<double> pollAfter{};

    bool operator==(const FeedbackReplyCheckReport&) const = default;

    // "replies.check trigger=launch state=waiting tickets=2 result=ok unread=1
    // next=2026-01-10T08:30:00Z pollAfterS=900" on one line; "-" for what is none, and for a
    // pollAfter that is not finite or beyond 64 bits.
    std::string logLine() const;

    QString qmlTrigger() const;
    QVariant qmlFollowUp() const;
    qint64 qmlTickets() const { return tickets; }
    QString qmlOutcome() const;
    qint64 qmlUnreadCount() const { return unreadCount; }
    QVariant qmlNextCheckAt() const;
    QVariant qmlPollAfter() const;
    QString qmlLogLine() const;
};

}  // namespace tessora::feedback
