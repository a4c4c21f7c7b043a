// The records the store and the history publish, read the way the feedback views read them:
// through a QML engine's expressions over the objects' properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QVariant>

#include "FeedbackStoreFixture.h"
#include "NorvFeedbackKit/FeedbackDraft.h"
#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReplyCheckReport.h"
#include "NorvFeedbackKit/FeedbackReplyNotice.h"

namespace tessora::feedback {
namespace {

// Gives each test a store with one sent ticket, number 7, that has one unread support reply,
// number 11, and an engine that sees the store and its history by name.
class FeedbackQmlReadingTest : public test::FeedbackStoreFixture {
protected:
    void SetUp() override {
        FeedbackStoreFixture::SetUp();
        makeStore();
        sendTicket(7, "tok_7");
        const auto entry = store->entries().front();
        // Message 10 is the user's own text and 11 the agent's. Just 11 shows up later among the
        // replies and the unread ones.
        store->history().updateStatus(
            entry.id, "waiting_user",
            {FeedbackMessage{.id = 10, .ticketID = 7, .body = "Bild friert ein"},
             FeedbackMessage{.id = 11, .ticketID = 7, .body = "Danke, wir schauen nach.",
                             .senderType = "agent", .createdAt = "2026-01-10T08:30:00Z"}});
        engine = std::make_unique<QQmlEngine>();
        // The context holds plain pointers and takes no ownership, so the store must exist before
        // this and outlive the engine's use of it.
        engine->rootContext()->setContextProperty("store", store.get());
        engine->rootContext()->setContextProperty("history", &store->history());
    }

    void TearDown() override {
        // The engine goes first, so no context still points at the store or its history while the
        // fixture tears down.
        engine.reset();
        FeedbackStoreFixture::TearDown();
    }

    // The expression's value as text; a failed evaluation fails the test.
    std::string read(const QString& expression) {
        // A new expression for each call, with no scope object, so names resolve in the root
        // context and the value is the current one.
        QQmlExpression qml(engine->rootContext(), nullptr, expression);
        const QVariant value = qml.evaluate();
        // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this
        // method returns one.
        EXPECT_FALSE(qml.hasError()) << qml.error().toString().toStdString();
        // Numbers and booleans become text such as 7 and true. Null would become empty text, as
        // would an empty string, so the tests compare with null inside the expression.
        return value.toString().toStdString();
    }

    std::unique_ptr<QQmlEngine> engine;
};

// An empty optional has to read as null. A misspelt or unpublished property would be undefined,
// which fails the strict comparison with null.
TEST_F(FeedbackQmlReadingTest, EntriesAndTheirRecordsReadAsValues) {
    const std::string entryID = store->entries().front().id.text();
    const struct {
        const char* expression;
        std::string expected;
    } cases[] = {
        {"store.entries.length", "1"},
        {"store.entries[0].id", entryID},
        {"store.entries[0].body", "Bild friert ein"},
        {"store.entries[0].category", "bug"},
        {"store.entries[0].delivery", "sent"},
        {"store.entries[0].ticketID", "7"},
        {"store.entries[0].status", "waiting_user"},
        {"store.entries[0].email === null", "true"},
        {"store.entries[0].failureStatus === null", "true"},
        {"store.entries[0].hasUnread", "true"},
        {"store.entries[0].unreadReplyIDs[0]", "11"},
        {"store.entries[0].replies.length", "1"},
        {"store.entries[0].replies[0].body", "Danke, wir schauen nach."},
        {"store.entries[0].replies[0].senderType", "agent"},
        {"store.entries[0].replies[0].isFromSupport", "true"},
        {"store.entries[0].replies[0].createdAt", "2026-01-10T08:30:00Z"},
        {"store.entries[0].replies[0].scheduledAt === null", "true"},
        {"history.entries[0].body", "Bild friert ein"},
        {"history.entries[0].symbol", std::string(store->entries().front().symbol())},
        {"store.retryingEntryID === null", "true"},
        {"store.refreshingEntryIDs.length", "0"},
        {"store.focusRequest === null", "true"},
    };
    // The expression is printed with a mismatch, since many of the expected values look alike.
    for (const auto& c : cases) EXPECT_EQ(read(c.expression), c.expected) << c.expression;
}

TEST_F(FeedbackQmlReadingTest, ReceiptsAndTheDraftRead) {
    // Marking reply 11 seen does three things to the entry: it queues a read receipt, records the
    // reply as seen and clears the unread flag that SetUp left true.
    store->markRepliesSeen(store->entries().front().id, {11});
    EXPECT_EQ(read("store.entries[0].pendingReadReceipts[0].messageID"), "11");
    EXPECT_EQ(read("store.entries[0].seenReplyIDs[0]"), "11");
    EXPECT_EQ(read("store.entries[0].hasUnread"), "false");

    // Saving no draft must leave null in QML and not an object with empty fields.
    store->history().saveDraft(std::nullopt);
    EXPECT_EQ(read("history.draft === null"), "true");
    store->history().saveDraft(FeedbackDraft{.id = base::Uuid::random(), .category = "other",
                                             .body = "Noch offen", .email = ""});
    EXPECT_EQ(read("history.draft.body"), "Noch offen");
    EXPECT_EQ(read("history.draft.category"), "other");
}

TEST_F(FeedbackQmlReadingTest, ABindingOverTheEntriesFollowsTheirChanges) {
    // The colon keeps this a text: without it the two lengths would be added, and 1 and 1 would
    // read as 2.
    QQmlExpression binding(engine->rootContext(), nullptr, "store.entries.length + ':' + history.entries.length");
    // Switched on before the first evaluation, because that is when the expression records which
    // properties it depends on.
    binding.setNotifyOnValueChanged(true);
    EXPECT_EQ(binding.evaluate().toString(), "1:1");
    bool changed = false;
    QObject::connect(&binding, &QQmlExpression::valueChanged, [&] { changed = true; });

    // One removal has to show in the store's list and in the history's, so the text goes from 1:1
    // to 0:0.
    store->remove(store->entries().front());

    // Checked before the expression is evaluated again and without pumping events, so the
    // notification has to come during the removal itself.
    EXPECT_TRUE(changed);
    EXPECT_EQ(binding.evaluate().toString(), "0:0");
}

TEST_F(FeedbackQmlReadingTest, SendStateRetryDateAndEntryErrorsRead) {
    // The state left by the ticket that SetUp sent.
    EXPECT_EQ(read("store.sendState.kind + ':' + store.sendState.ticketID"), "sent:7");
    EXPECT_EQ(read("store.sendState.error === null && store.retryAt === null"), "true");

    base::HttpHeaders headers;
    headers.add("Retry-After", "120");
    // The next send is refused with a wait of 120 seconds, which the store turns into a point in
    // time on the test clock.
    transport.script.answer(429, "{}", headers);
    store->setMessage("Noch einmal");
    run(store->send());
    EXPECT_EQ(read("store.sendState.kind"), "failed");
    EXPECT_EQ(read("store.sendState.error"), store->sendState().error.errorDescription());
    // Written with fixed decimals, because QString's default of six significant digits would round
    // a wall time far off. The comparison is exact, so the clock must not carry fractions finer
    // than milliseconds.
    EXPECT_EQ(read("store.retryAt === " + QString::number(clock.wallTime() + 120, 'f', 3)), "true");

    // A copy, so its id stays usable whatever the refresh does to the store's list.
    const auto sent = store->entries().back();
    transport.script.answer(404, R"({"detail":"gone"})");
    run(store->refresh(sent));
    // Errors are kept per entry under the id's text, so the key is put together at run time. The
    // detail member of the 404 body has to reach the description.
    EXPECT_EQ(read("store.entryErrors['" + QString::fromStdString(sent.id.text()) + "']"),
              FeedbackError::invalid(404, "gone").errorDescription());
}

TEST_F(FeedbackQmlReadingTest, TheFocusRequestReads) {
    const auto entryID = store->entries().front().id;
    store->requestFocus(FeedbackFocus::make(entryID, 11));
    EXPECT_EQ(read("store.focusRequest.entryID"), entryID.text());
    EXPECT_EQ(read("store.focusRequest.replyID"), "11");
    // The request carries an id of its own besides the entry's and the reply's, and it has to be
    // the one the store holds.
    EXPECT_EQ(read("store.focusRequest.id"), store->focusRequest()->id.text());
}

TEST_F(FeedbackQmlReadingTest, ReportAndNoticeReadAsValues) {
    // The next check date and the poll hint are left unset, so both must read as null below.
    FeedbackReplyCheckReport report{.trigger = ReplyCheckTrigger::manual,
                                    .followUp = FollowUp::waiting,
                                    .tickets = 1,
                                    .outcome = FeedbackReplyCheckReport::Outcome::ok(),
                                    .unreadCount = 1};
    FeedbackReplyNotice notice{.entryID = store->entries().front().id, .ticketID = 7,
                               .replyIDs = {11}, .categoryTitle = "Bug"};
    // Both records go into the context by value, not as pointers to objects, so their members must
    // be readable on a plain value.
    engine->rootContext()->setContextProperty("report", QVariant::fromValue(report));
    engine->rootContext()->setContextProperty("notice", QVariant::fromValue(notice));

    // The enums and the outcome read as their names, not as numbers.
    EXPECT_EQ(read("report.trigger + ' ' + report.followUp + ' ' + report.outcome"), "manual waiting ok");
    EXPECT_EQ(read("report.nextCheckAt === null && report.pollAfter === null"), "true");
    EXPECT_EQ(read("report.logLine"), report.logLine());
    EXPECT_EQ(read("notice.ticketID + ':' + notice.replyIDs[0] + ':' + notice.categoryTitle"), "7:11:Bug");
    EXPECT_EQ(read("notice.entryID"), store->entries().front().id.text());
}

}  // namespace
}  // namespace tessora::feedback
