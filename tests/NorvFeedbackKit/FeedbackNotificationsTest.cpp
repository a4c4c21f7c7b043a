// Reply notifications against fake-notifications on the test's own bus: posting, replacing,
// withdrawing read tickets, clicks, dismissals and other programs' notifications, plus the
// rules that need no server (parked clicks, presentation, no permission).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackNotificationDelegate.h"
#include "NorvFeedbackKit/FeedbackNotifications.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvFeedbackKit/FixedConnectivity.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"
#include "NorvKamera/PrivateBusDaemon.h"
#include "ScriptedTransport.h"
#include "base/HostClock.h"
#include "base/ManualScheduler.h"
#include "base/Process.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"

namespace tessora::feedback {
namespace {

using nlohmann::json;

// fake-notifications on the given bus, its printed calls read as they come.
class NotificationServer {
public:
    // Starts the fake server and waits up to 30 seconds for its ready line. A constructor can't
    // report failure through gtest's ASSERT macros, so a failed start merely leaves `ready` false
    // and the caller has to check it.
    explicit NotificationServer(const QString& address) {
        base::SpawnOptions options;
        options.executable = TESSORA_BINARY_DIR "/tools/fake-notifications/fake-notifications";
        options.environment = base::copyEnvironment();
        // Points the child at the test's private bus, so it doesn't take the notification name on
        // the desktop's session bus.
        options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address.toStdString());
        // Keeps the child's input open for `command()`, which feeds it clicks and dismissals.
        options.stdinMode = base::StreamMode::pipe;
        auto child = base::ChildProcess::spawn(options);
        if (!child) return;
        m_child = std::move(*child);
        ::fcntl(m_child.stdoutFd(), F_SETFL, ::fcntl(m_child.stdoutFd(), F_GETFL) | O_NONBLOCK);
        // The wait calls `calls()` over and over, and that reads until the pipe is empty. It
        // depends on the non-blocking flag set just before; a blocking read would hang once the
        // output had been used up.
        ready = tessora::test::pumpUntil([&] { return !calls("ready").empty(); }, std::chrono::seconds(30));
    }

    // The printed lines so far with this "call" (or "ready").
    std::vector<json> calls(const std::string& name) {
        // Output arrives in arbitrary pieces. They gather in `m_pending`, and complete lines alone
        // are parsed; the tail of a half-received line waits there for the next call.
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(m_child.stdoutFd(), chunk, sizeof chunk)) > 0) m_pending.append(chunk, std::size_t(got));
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
            m_lines.push_back(json::parse(m_pending.substr(0, end)));
            m_pending.erase(0, end + 1);
        }
        // Searches all lines since the server started, not just the new ones. Index 2 of "Notify"
        // is therefore the third notification of the test, however often this was called before.
        std::vector<json> found;
        for (const json& line : m_lines) {
            // The ready line is recognised by its key, the others by the value of "call". The
            // empty default lets lines without that key pass by without an exception.
            if (name == "ready" ? line.contains("ready") : line.value("call", "") == name) found.push_back(line);
        }
        return found;
    }
    // Met as soon as at least `count` calls have come. Tests that rule out extra calls compare the
    // exact number afterwards.
    bool waitFor(const std::string& name, std::size_t count) {
        return tessora::test::pumpUntil([&] { return calls(name).size() >= count; });
    }
    // Sends text and newline in one write, as the server reads its commands line by line. A failed
    // ASSERT leaves just this function; the test itself goes on.
    void command(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_child.stdinFd(), text.data(), text.size()), ssize_t(text.size()));
    }

    bool ready = false;

private:
    base::ChildProcess m_child;
    std::string m_pending;
    // Keeps every line parsed so far, so asking for one kind of call does not use up the others.
    std::vector<json> m_lines;
};

// Fixture with a private bus, a store cut off from the network and, in tests that ask for it, a
// fake server. The store is created but not registered, because when that happens is part of what
// the tests examine.
class FeedbackNotificationsTest : public testing::Test {
protected:
    void SetUp() override {
        tessora::test::qtTestApp();
        // FeedbackNotifications keeps its state in statics that outlast a test, so it is reset
        // both before and after each one.
        FeedbackNotifications::reset();
        // The callback reads `m_active` each time it is asked, so a test can switch between
        // foreground and background by setting the flag.
        FeedbackNotifications::setApplicationIsActive([this] { return m_active; });
        ASSERT_TRUE(m_bus.running());
        m_store = makeStore();
    }
    void TearDown() override {
        // The store goes first, while the fixture's clock, scheduler and transport that it refers
        // to still exist.
        m_store.reset();
        FeedbackNotifications::reset();
    }

    std::unique_ptr<FeedbackStore> makeStore() {
        FeedbackConfiguration configuration;
        configuration.productID = "tessora";
        configuration.baseURL = "https://127.0.0.1:1/api/desktop-licenses/";
        configuration.supportBaseURL = "https://127.0.0.1:1/api/support/";
        FeedbackStoreServices services{.clock = m_clock, .scheduler = m_scheduler, .defaults = m_defaults};
        // Requests go through the scripted transport, so the loopback URLs above are placeholders
        // and not a server that has to run.
        services.client = std::make_unique<FeedbackClient>(configuration, m_transport, m_clock);
        services.historyFile = m_folder.path() / "feedback-history.json";
        services.tokens = std::make_shared<InMemoryFeedbackTokenStore>();
        services.connectivity = std::make_unique<FixedConnectivity>(true);
        services.contextProvider = [] {
            return FeedbackContext::make("tessora", "Tessora", "1.0", "7", "linux", "os", "direct", "en");
        };
        auto store = std::make_unique<FeedbackStore>(configuration, std::move(services));
        // Counts how often the application is asked to show its feedback window, which is how the
        // tests recognise a handled click.
        store->openHandler = [this] { ++m_opened; };
        return store;
    }

    // A sent entry for `ticket` with one unread support reply `reply`.
    base::Uuid entryWithReply(std::int64_t ticket, std::int64_t reply) {
        FeedbackHistory& history = m_store->history();
        const FeedbackSubmission submission = FeedbackSubmission::make(
            base::Uuid::random(), FeedbackCategory::bug, "Kamera", std::nullopt,
            FeedbackContext::make("tessora", "Tessora", "1.0", "7", "linux", "os", "direct", "en"));
        const FeedbackHistoryEntry entry = history.recordSent(submission, {ticket, "tok_" + std::to_string(ticket)});
        // For reply 11 this delivers messages 10 and 11. The first has no sender given and the
        // second comes from "agent", so 11 is the one unread support reply.
        history.updateStatus(entry.id, "open",
                             {{.id = reply - 1, .ticketID = ticket, .body = "Kamera"},
                              {.id = reply, .ticketID = ticket, .body = "Danke", .senderType = "agent",
                               .createdAt = "2026-12-01T10:00:00Z"}});
        return entry.id;
    }

    FeedbackReplyNotice notice(const base::Uuid& entry, std::int64_t ticket, std::vector<std::int64_t> replies) {
        // "Bug" is the title that shows up at the end of the notification's body.
        return {entry, ticket, std::move(replies), "Bug"};
    }

    void post(std::vector<FeedbackReplyNotice> notices) {
        ASSERT_TRUE(m_store->replyNoticeHandler);
        // The handler is a coroutine; `waitFor` runs the event loop until it has finished. The
        // server's printed line may still be on its way then, so tests follow up with a wait on
        // the server.
        QCoro::waitFor(m_store->replyNoticeHandler(std::move(notices)));
    }

    // The server has to be ready before the centre is installed, so that the centre finds it on
    // the bus. Calling this later in a test replaces the centre used until then.
    void useServer() {
        m_server = std::make_unique<NotificationServer>(m_bus.address());
        ASSERT_TRUE(m_server->ready);
        FeedbackNotifications::installCentre(centre());
    }

    // On the test's bus, which must not start the desktop's notification server.
    std::unique_ptr<FeedbackNotificationCentre> centre() {
        return std::make_unique<FeedbackNotificationCentre>(m_bus.connect(),
                                                            FeedbackNotificationCentreOptions{.startsServer = false});
    }

    // The bus is declared first and so destroyed last, after the server and the other members have
    // gone.
    tessora::test::PrivateBusDaemon m_bus;
    tessora::test::ScratchFolder m_folder;
    base::ManualClock m_clock;
    // Built from `m_clock`, which therefore has to stay declared above it.
    base::ManualScheduler m_scheduler{m_clock};
    base::UserDefaults m_defaults;
    test::ScriptedTransport m_transport;
    std::unique_ptr<FeedbackStore> m_store;
    std::unique_ptr<NotificationServer> m_server;
    bool m_active = false;
    int m_opened = 0;
};

TEST_F(FeedbackNotificationsTest, PostsOnePerNoticeAndReplacesPerTicket) {
    useServer();
    EXPECT_FALSE(FeedbackNotifications::isEnabled());
    FeedbackNotifications::registerStore(*m_store);
    EXPECT_TRUE(FeedbackNotifications::isEnabled());
    const base::Uuid first = entryWithReply(1, 11);
    const base::Uuid second = entryWithReply(2, 21);
    // The second notice lists no reply IDs and still has to be posted: it is the notice that
    // counts, not the number of replies in it.
    post({notice(first, 1, {11}), notice(second, 2, {})});
    ASSERT_TRUE(m_server->waitFor("Notify", 2));
    const std::vector<json> shown = m_server->calls("Notify");
    // Compares the complete call, so an added hint or a changed text fails too. The ID is taken
    // from the result because the server assigns it; `replaces_id` 0 asks for a new notification.
    const json expected = {{"call", "Notify"}, {"app_name", "Tessora"}, {"replaces_id", 0},
                           {"app_icon", "software.ombrelon.tessora"}, {"summary", "Reply from support"},
                           {"body", "Tessora · Ticket #1 · Bug"}, {"actions", {"default", ""}},
                           {"hints", {{"desktop-entry", "software.ombrelon.tessora"},
                                      {"sound-name", "message-new-instant"}}},
                           {"expire_timeout", -1}, {"id", shown[0]["id"]}};
    EXPECT_EQ(shown[0], expected);
    EXPECT_EQ(shown[1]["body"], "Tessora · Ticket #2 · Bug");
    EXPECT_NE(shown[1]["id"], shown[0]["id"]);

    // Same ticket as before, so the call must name the ID shown for it. Otherwise notifications
    // for one ticket would pile up.
    post({notice(first, 1, {11})});
    ASSERT_TRUE(m_server->waitFor("Notify", 3));
    EXPECT_EQ(m_server->calls("Notify")[2]["replaces_id"], shown[0]["id"]);
}

TEST_F(FeedbackNotificationsTest, ReadTicketsAreWithdrawnAndUnreadOnesStay) {
    useServer();
    const base::Uuid first = entryWithReply(1, 11);
    const base::Uuid second = entryWithReply(2, 21);
    FeedbackNotifications::registerStore(*m_store);
    post({notice(first, 1, {11}), notice(second, 2, {21})});
    ASSERT_TRUE(m_server->waitFor("Notify", 2));
    const auto firstID = m_server->calls("Notify")[0]["id"];

    // Nothing tells the notifications directly. The withdrawal has to follow from the change in
    // the history of the registered store.
    m_store->history().markSeen(first, {11}, m_clock.wallTime(), false);
    ASSERT_TRUE(m_server->waitFor("CloseNotification", 1));
    EXPECT_EQ(m_server->calls("CloseNotification")[0]["id"], firstID);
    // A round trip more: nothing else was closed.
    post({notice(second, 2, {21})});
    ASSERT_TRUE(m_server->waitFor("Notify", 3));
    EXPECT_EQ(m_server->calls("CloseNotification").size(), 1u);
}

TEST_F(FeedbackNotificationsTest, ClickFocusesDismissDoesNothingOthersGoToTheFallback) {
    useServer();
    std::vector<FeedbackNotificationResponse> others;
    // Receives the responses that don't belong to this feature, so the application can still
    // handle notifications of its own.
    FeedbackNotificationDelegate::install([&](const FeedbackNotificationResponse& response) { others.push_back(response); });
    const base::Uuid entry = entryWithReply(1, 11);
    FeedbackNotifications::registerStore(*m_store);
    post({notice(entry, 1, {11})});
    ASSERT_TRUE(m_server->waitFor("Notify", 1));
    const std::string id = std::to_string(m_server->calls("Notify")[0]["id"].get<unsigned>());

    m_server->command("close " + id + " 2");
    // Sent after the dismissal through the same pipe. Once this response has arrived, the
    // dismissal has had its turn as well, which makes the check for no opened window meaningful.
    m_server->command("action 999 default");
    ASSERT_TRUE(tessora::test::pumpUntil([&] { return !others.empty(); }));
    EXPECT_EQ(m_opened, 0) << "a dismissal opens nothing";
    EXPECT_EQ(others[0].notificationID, 999u);
    // The centre did not post 999, so it has no stored information to hand on with the response.
    EXPECT_TRUE(others[0].userInfo.isEmpty());

    // The first notification was dismissed, so a new one is needed for the click, and its ID is
    // read from the second call.
    post({notice(entry, 1, {11})});
    ASSERT_TRUE(m_server->waitFor("Notify", 2));
    const std::string again = std::to_string(m_server->calls("Notify")[1]["id"].get<unsigned>());
    m_server->command("action " + again + " default");
    ASSERT_TRUE(tessora::test::pumpUntil([&] { return m_opened == 1; }));
    ASSERT_TRUE(m_store->focusRequest());
    EXPECT_EQ(m_store->focusRequest()->entryID, entry);
    EXPECT_EQ(m_store->focusRequest()->replyID, 11);
    // Still the one response from 999: the click on our own notification was not passed to the
    // fallback as well.
    EXPECT_EQ(others.size(), 1u);
}

TEST_F(FeedbackNotificationsTest, AClickBeforeTheStoreWaitsForIt) {
    const base::Uuid entry = entryWithReply(1, 11);
    const FeedbackNotificationContent content =
        FeedbackNotifications::content(notice(entry, 1, {11}), "tessora", "Tessora");
    EXPECT_EQ(content.userInfo.value(FeedbackNotifications::entryKey).toString().toStdString(), entry.text());
    // True means the click was recognised as ours, although no store is there to act on it yet. It
    // is kept until one is registered.
    EXPECT_TRUE(FeedbackNotifications::handle({7, content.userInfo, "default"}));
    EXPECT_EQ(m_opened, 0);
    FeedbackNotifications::registerStore(*m_store);
    // No event loop runs in between, so registering must deliver the kept click before it returns.
    EXPECT_EQ(m_opened, 1);
    ASSERT_TRUE(m_store->focusRequest());
    EXPECT_EQ(m_store->focusRequest()->entryID, entry);

    // An entry no longer there: the first unread reply, and the handler in any case.
    QVariantMap gone = content.userInfo;
    // A random ID matches no entry, while the rest of the click stays valid.
    gone[FeedbackNotifications::entryKey] = QString::fromStdString(base::Uuid::random().text());
    EXPECT_TRUE(FeedbackNotifications::handle({7, gone, "default"}));
    EXPECT_EQ(m_opened, 2);
    EXPECT_FALSE(FeedbackNotifications::handle({7, {}, "default"})) << "not ours";
}

TEST_F(FeedbackNotificationsTest, PresentationFollowsTheStoreAndTheApplication) {
    // The product key alone is enough to recognise a notification as ours; without it the answer
    // is nullopt, which leaves the decision to others.
    const QVariantMap ours{{FeedbackNotifications::productKey, "tessora"}};
    EXPECT_EQ(FeedbackNotifications::presentationOptions({}), std::nullopt);
    EXPECT_EQ(FeedbackNotifications::presentationOptions(ours), FeedbackPresentationOptions::all());
    FeedbackNotifications::registerStore(*m_store);
    m_store->isShowingReplies = true;
    // Replies are on screen but the application is in the background, so the user would not notice
    // them and the notification is still shown. Both conditions have to hold to suppress it.
    EXPECT_EQ(FeedbackNotifications::presentationOptions(ours), FeedbackPresentationOptions::all());
    m_active = true;
    EXPECT_EQ(FeedbackNotifications::presentationOptions(ours), FeedbackPresentationOptions{});
    m_store.reset();
    // The registered store is gone while `m_active` is still true. With no store to say that
    // replies are visible, everything is presented again.
    EXPECT_EQ(FeedbackNotifications::presentationOptions(ours), FeedbackPresentationOptions::all());
    EXPECT_TRUE(FeedbackNotifications::isEnabled()) << "a registration outlives its store";
}

TEST_F(FeedbackNotificationsTest, WithoutAServerOrWhileRepliesAreOnScreenNothingIsPosted) {
    // This centre is on a bus without a notification server, and its options forbid starting one.
    FeedbackNotifications::installCentre(centre());
    FeedbackNotifications::registerStore(*m_store);
    const base::Uuid entry = entryWithReply(1, 11);
    EXPECT_EQ(QCoro::waitFor(FeedbackNotifications::authorizationStatus()),
              FeedbackNotificationAuthorization::notDetermined);
    EXPECT_FALSE(QCoro::waitFor(FeedbackNotifications::requestAuthorization()));
    // Must finish without an error or a hang. The missing `shownID` below shows that nothing was
    // recorded as posted.
    post({notice(entry, 1, {11})});
    const QString identifier = FeedbackNotifications::requestIdentifier("tessora", 1);
    // Built from product and ticket, not from entry or reply, which is what lets a later notice
    // for the same ticket replace the earlier one.
    EXPECT_EQ(identifier, "software.ombrelon.feedback.tessora.ticket.1");
    EXPECT_EQ(FeedbackNotifications::centre().shownID(identifier), std::nullopt);

    useServer();
    EXPECT_EQ(QCoro::waitFor(FeedbackNotifications::authorizationStatus()),
              FeedbackNotificationAuthorization::authorized);
    m_store->isShowingReplies = true;
    m_active = true;
    // Suppressed, because the replies are visible and the application is active. After `m_active`
    // turns false the same notice goes out.
    post({notice(entry, 1, {11})});
    m_active = false;
    post({notice(entry, 1, {11})});
    ASSERT_TRUE(m_server->waitFor("Notify", 1));
    // The suppressed notice was posted first, so had it gone out, its call would have come before
    // this one and the count would be 2.
    EXPECT_EQ(m_server->calls("Notify").size(), 1u);
}

}  // namespace
}  // namespace tessora::feedback
