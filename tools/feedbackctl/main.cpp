// tessora-feedbackctl [options] COMMAND …
// The real feedback store, history and client against a service of choice, one command per
// call; every outcome is one line on stdout, logs go where TESSORA_LOG says.
//
// Options: --base URL (feedback base), --support URL (support base), --data DIR (the history
// file's folder), --ca FILE (the CA to trust instead of the system's), --timeout S (per request,
// 30 by default), --tokens secret|memory (Secret Service by default), --network (follow
// NetworkManager instead of counting as online).
//
// Commands (N is a position in the `history` listing, from 1):
//   send CATEGORY TEXT [--email A]   sent ticket=1 replyAddress=true | failed <case>
//   retry N                          as send
//   refresh N                        refreshed status=<s> | failed <case>
//   reply N TEXT                     replied | failed <case>
//   seen N all                       seen replies=<n> pending=<n>, once the receipts' flush ended
//   check TRIGGER [--notify] [--stay]
//                                    the check's log line; --notify posts its notifications,
//                                    --stay waits for a click on one (then prints
//                                    "open entry=<UUID> reply=<id>") or SIGTERM
//   updates A-B                      the client alone asks for tickets A to B: updates
//                                    tickets=<n> pollAfter=<s|->
//   history                          one line per entry, then the draft
//   clear                            cleared
// A failure prints "failed <case>[(<status>[, <message>])]" or "failed rateLimited(retryIn=<s>)"
// and exits 1; bad arguments exit 2.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QGuiApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/CurlFeedbackTransport.h"
#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackKeychain.h"
#include "NorvFeedbackKit/FeedbackNotificationDelegate.h"
#include "NorvFeedbackKit/FeedbackNotifications.h"
#include "NorvFeedbackKit/FeedbackPathMonitor.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvFeedbackKit/FixedConnectivity.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"
#include "base/Awaitables.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"

using namespace tessora;
using namespace tessora::feedback;

namespace {

constexpr const char* productID = "tessora";

// Returns the exit code for bad arguments, so callers can pass it straight on.
int usage() {
    std::fprintf(stderr,
                 "Aufruf: tessora-feedbackctl [--base URL] [--support URL] [--data DIR] [--ca DATEI]\n"
                 "         [--timeout S] [--tokens secret|memory] [--network] BEFEHL …\n"
                 "Befehle: send KATEGORIE TEXT [--email A] | retry N | refresh N | reply N TEXT |\n"
                 "         seen N all | check AUSLOESER [--notify] [--stay] | updates A-B | history | clear\n");
    return 2;
}

// Flushed at once, because with --stay the process lives on after printing and a reader on a pipe
// needs the line right away.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Whole numbers lose their decimals: 30.0 gives "30", 1.5 gives "1.500000". The finite check comes
// first because infinity equals its own floor and llround has no valid result for it.
std::string number(double value) {
    if (std::isfinite(value) && value == std::floor(value)) return std::to_string(std::llround(value));
    return std::to_string(value);
}

// "<case>[(<status>[, <message>])]"; a rate limit tells the seconds left.
std::string describe(const FeedbackError& error, double now) {
    using Kind = FeedbackError::Kind;
    switch (error.kind) {
    // retryAfter is a point in time on the same clock as now, not a duration: 1000.4 at time 970
    // prints retryIn=30. Callers must therefore pass the wall time.
    case Kind::rateLimited: return "rateLimited(retryIn=" + number(std::round(error.retryAfter - now)) + ")";
    case Kind::offline: return "offline";
    case Kind::serverUnavailable:
    case Kind::invalid:
    case Kind::unknown: break;
    }
    std::string text = error.kind == Kind::serverUnavailable ? "serverUnavailable"
                       : error.kind == Kind::invalid         ? "invalid"
                                                             : "unknown";
    // Only the parts that exist are listed: status 503 with message "busy" gives "(503, busy)", a
    // message alone "(busy)", and with neither the bare case name is returned.
    std::vector<std::string> parts;
    if (error.status) parts.push_back(std::to_string(*error.status));
    if (error.message) parts.push_back(*error.message);
    if (parts.empty()) return text;
    text += "(" + parts[0];
    if (parts.size() > 1) text += ", " + parts[1];
    return text + ")";
}

// The command words are collected in order, and options may stand before, between or after them.
// parse() accepts --email, --notify and --stay with every command; those that don't use them
// ignore them.
struct Options {
    std::string base = FeedbackConfiguration::defaultBaseURL();
    std::string support = FeedbackConfiguration::defaultSupportBaseURL();
    std::optional<std::string> data;
    std::optional<std::string> ca;
    double timeout = FeedbackClient::defaultTimeout;
    bool memoryTokens = false;
    bool network = false;
    std::vector<std::string> command;
    // Of send and check.
    std::optional<std::string> email;
    bool notify = false;
    bool stay = false;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option that needs a value but comes last fails its own branch, falls through to the
        // "--" test below and is rejected there.
        const bool hasValue = i + 1 < argc;
        if (argument == "--base" && hasValue) {
            options.base = argv[++i];
        } else if (argument == "--support" && hasValue) {
            options.support = argv[++i];
        } else if (argument == "--data" && hasValue) {
            options.data = argv[++i];
        } else if (argument == "--ca" && hasValue) {
            options.ca = argv[++i];
        } else if (argument == "--timeout" && hasValue) {
            char* end = nullptr;
            options.timeout = std::strtod(argv[++i], &end);
            // Written as a negated comparison so that "nan" is refused along with zero and
            // negative values. The first test refuses trailing text such as "30s".
            if (*end != '\0' || !(options.timeout > 0)) return std::nullopt;
        } else if (argument == "--tokens" && hasValue) {
            const std::string_view kind = argv[++i];
            if (kind != "secret" && kind != "memory") return std::nullopt;
            options.memoryTokens = kind == "memory";
        } else if (argument == "--network") {
            options.network = true;
        } else if (argument == "--email" && hasValue) {
            options.email = argv[++i];
        } else if (argument == "--notify") {
            options.notify = true;
        } else if (argument == "--stay") {
            options.stay = true;
        } else if (argument.starts_with("--")) {
            // This also means that a command word can't begin with "--": a message text of that
            // form ends in the usage text. The value right after an option is consumed before it
            // gets here and may begin that way.
            return std::nullopt;
        } else {
            options.command.emplace_back(argument);
        }
    }
    if (options.command.empty()) return std::nullopt;
    return options;
}

// Turns a position counted from 1 into an index from 0. With count 5, "3" gives 2, while "0", "6",
// "2x" and empty text give nothing; with count 0 there is no valid position.
std::optional<std::size_t> position(const std::string& text, std::size_t count) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > count) return std::nullopt;
    return value - 1;
}

// A JSON string escapes line breaks and quotes, so a body of several lines still fits the rule of
// one line per outcome.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The dash keeps a missing value visible, so every key=value field of a line has something after
// the equals sign.
std::string optionalText(const std::optional<std::string>& text) { return text ? *text : "-"; }
template <class T>
std::string optionalNumber(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "-";
}

// Runs one command: run() picks the method by name and word count, and that method prints the
// outcome and returns the exit code. The store, client and clock are borrowed and must outlive
// this object, which in turn must outlive the coroutine, since suspended methods still use its
// members.
class Control {
public:
    Control(Options options, FeedbackStore& store, FeedbackClient& client, const base::Clock& clock)
        : m_options(std::move(options)), m_store(store), m_client(client), m_clock(clock) {}

    // The word count must match exactly, otherwise control reaches the final usage() and exit code
    // 2. Text with spaces must therefore arrive as one shell argument. The references into
    // m_options stay valid across every co_await, as the options are not changed after
    // construction.
    QCoro::Task<int> run() {
        const std::vector<std::string>& c = m_options.command;
        const std::string& name = c[0];
        if (name == "send" && c.size() == 3) co_return co_await send(c[1], c[2]);
        if (name == "history" && c.size() == 1) co_return history();
        if (name == "clear" && c.size() == 1) {
            m_store.clearHistory();
            say("cleared");
            co_return 0;
        }
        if (name == "check" && c.size() == 2) co_return co_await check(c[1]);
        if (name == "updates" && c.size() == 2) co_return co_await updates(c[1]);
        if ((name == "retry" || name == "refresh") && c.size() == 2) {
            const auto entry = at(c[1]);
            if (!entry) co_return usage();
            // One co_await per statement: GCC 12 evaluates both arms of a conditional with two.
            if (name == "retry") co_return co_await retry(*entry);
            co_return co_await refresh(*entry);
        }
        if (name == "reply" && c.size() == 3) {
            const auto entry = at(c[1]);
            if (!entry) co_return usage();
            co_return co_await reply(*entry, c[2]);
        }
        if (name == "seen" && c.size() == 3 && c[2] == "all") {
            const auto entry = at(c[1]);
            if (!entry) co_return usage();
            co_return co_await seen(*entry);
        }
        co_return usage();
    }

private:
    // Returns a copy, because the store's list may change while an operation is suspended. The
    // position refers to the same entries() order that history() prints.
    std::optional<FeedbackHistoryEntry> at(const std::string& text) const {
        const auto& entries = m_store.entries();
        const auto index = position(text, entries.size());
        if (!index) return std::nullopt;
        return entries[*index];
    }

    // Reads the form's state, so it fits only operations on the current draft. A state that is
    // still idle or sending after the operation counts as a failure too.
    int sendOutcome() const {
        const FeedbackStore::SendState& state = m_store.sendState();
        switch (state.kind) {
        case FeedbackStore::SendState::Kind::sent:
            say("sent ticket=" + optionalNumber(state.ticketID) +
                " replyAddress=" + (state.hasReplyAddress ? "true" : "false"));
            return 0;
        case FeedbackStore::SendState::Kind::failed:
            say("failed " + describe(state.error, m_clock.wallTime()));
            return 1;
        case FeedbackStore::SendState::Kind::idle:
        case FeedbackStore::SendState::Kind::sending: break;
        }
        say("failed notSent");
        return 1;
    }

    // The entry's error after an operation, if it has one now.
    int entryOutcome(const base::Uuid& id, const std::string& success) const {
        // Errors are kept per entry, so this looks up the id of the entry just worked on; the
        // given line is printed only when no error is stored for it.
        const auto error = m_store.entryErrors().find(id);
        if (error != m_store.entryErrors().end()) {
            say("failed " + describe(error->second, m_clock.wallTime()));
            return 1;
        }
        say(success);
        return 0;
    }

    // Both references point into m_options.command, which outlives this coroutine; a temporary
    // passed here would be gone after the first suspension.
    QCoro::Task<int> send(const std::string& category, const std::string& text) {
        m_store.setCategoryText(QString::fromStdString(category));
        // The category is read back after setting it: if the store now holds a different text, it
        // did not take the given one, and the command stops before anything is sent.
        if (m_store.categoryText().toStdString() != category) {
            std::fprintf(stderr, "tessora-feedbackctl: unbekannte Kategorie %s\n", category.c_str());
            co_return 2;
        }
        m_store.setMessage(text);
        // Without --email the address is set to empty, instead of leaving whatever the store
        // already holds.
        m_store.setEmail(m_options.email.value_or(""));
        co_await m_store.send();
        co_return sendOutcome();
    }

    // The form's state tells only of the current draft; any other entry tells by itself.
    QCoro::Task<int> retry(FeedbackHistoryEntry entry) {
        // The id is copied first because entry is moved away below.
        const base::Uuid id = entry.id;
        // Compared before the co_await, so it tells what the entry was when the retry began,
        // whatever happens to the store's draft meanwhile.
        const bool isDraft = id == m_store.draftID();
        co_await m_store.retry(std::move(entry));
        if (isDraft) co_return sendOutcome();
        // Looked up again by id: the local entry has been moved from, and only the store's history
        // has the new delivery state and ticket.
        const auto now = m_store.history().entry(id);
        if (now && now->delivery == FeedbackHistoryEntry::Delivery::sent) {
            say("sent ticket=" + optionalNumber(now->ticketID) +
                " replyAddress=" + (now->email ? "true" : "false"));
            co_return 0;
        }
        co_return entryOutcome(id, "failed notSent");
    }

    QCoro::Task<int> refresh(FeedbackHistoryEntry entry) {
        const base::Uuid id = entry.id;
        co_await m_store.refresh(std::move(entry));
        // Fetched after the refresh so that the new status is shown. An entry that is gone, or has
        // no status, prints as "-".
        const auto now = m_store.history().entry(id);
        co_return entryOutcome(id, "refreshed status=" + optionalText(now ? now->status : std::nullopt));
    }

    QCoro::Task<int> reply(FeedbackHistoryEntry entry, std::string text) {
        const base::Uuid id = entry.id;
        // The result is the only sign of success here; when it is false, the reason is looked up
        // among the entry errors.
        const bool sent = co_await m_store.reply(std::move(entry), std::move(text));
        if (sent) {
            say("replied");
            co_return 0;
        }
        co_return entryOutcome(id, "failed notSent");
    }

    QCoro::Task<int> seen(FeedbackHistoryEntry entry) {
        // A set, so the ids passed on are distinct and sorted, and replies= counts each of them
        // once.
        const std::set<std::int64_t> known = entry.knownReplyIDs();
        m_store.markRepliesSeen(entry.id, std::vector<std::int64_t>(known.begin(), known.end()));
        // The store sends the receipts after its flush delay; wait for that, bounded by one
        // request's time-out.
        const double limit = m_store.readReceiptFlushDelay + m_options.timeout + 5;
        std::size_t pending = 0;
        // Polls every 0.1 s, adding up the pauses and not reading a clock. With a flush delay of 2
        // and a timeout of 30, the limit is 37 seconds.
        for (double waited = 0; waited <= limit; waited += 0.1) {
            const auto now = m_store.history().entry(entry.id);
            pending = now ? now->pendingReadReceipts.size() : 0;
            // An empty list alone doesn't end the wait before the flush delay has passed. An entry
            // no longer in the history counts as having nothing pending; receipts still open at
            // the limit make the command exit with 1.
            if (pending == 0 && waited >= m_store.readReceiptFlushDelay) break;
            co_await base::delay(0.1);
        }
        say("seen replies=" + std::to_string(known.size()) + " pending=" + std::to_string(pending));
        co_return pending == 0 ? 0 : 1;
    }

    QCoro::Task<int> check(const std::string& triggerText) {
        const auto trigger = replyCheckTriggerFromRaw(triggerText);
        if (!trigger) co_return usage();
        // Doubles as flag and exit code: -1 means no click yet, and the open handler sets it to 0,
        // which ends the wait below.
        int clicked = -1;
        if (m_options.notify) {
            // Set up before the check runs, so the delegate and the store are in place by the time
            // a notification can be posted.
            FeedbackNotificationDelegate::install();
            FeedbackNotifications::registerStore(m_store);
        }
        // Installed before the check as well, so that an early click isn't missed. The focus
        // request names the entry and perhaps a reply; whatever is absent prints as "-".
        m_store.openHandler = [this, &clicked] {
            const auto& focus = m_store.focusRequest();
            say("open entry=" + (focus ? focus->entryID.text() : std::string("-")) +
                " reply=" + (focus ? optionalNumber(focus->replyID) : std::string("-")));
            clicked = 0;
        };
        bool reported = false;
        // Must be set before checkForReplies, since the report arrives through this callback and
        // not as a return value.
        m_store.onReplyCheck = [&reported](const FeedbackReplyCheckReport& report) {
            say(report.logLine());
            reported = true;
        };
        co_await m_store.checkForReplies(*trigger);
        // The store may finish without a report; this line stands in for it, so the command still
        // prints an outcome.
        if (!reported) say("replies.check trigger=" + triggerText + " result=skipped");
        // Without --stay the exit code is 0 whatever the report said. The wait that follows has no
        // time limit; its short delays hand control back to the event loop, which delivers the
        // click.
        if (!m_options.stay) co_return 0;
        while (clicked < 0) co_await base::delay(0.1);
        co_return clicked;
    }

    // Ticket numbers aren't limited by the history, so position() gets the largest size_t as its
    // count. It subtracts 1, which the loop adds back: "3-5" gives 2 and 4, then tickets 3, 4 and
    // 5. "7-7" asks for one ticket, "5-3" is a usage error.
    QCoro::Task<int> updates(const std::string& range) {
        const auto dash = range.find('-');
        if (dash == std::string::npos) co_return usage();
        const auto first = position(range.substr(0, dash), std::size_t(-1));
        const auto last = position(range.substr(dash + 1), std::size_t(-1));
        if (!first || !last || *last < *first) co_return usage();
        std::vector<FeedbackTicketReference> references;
        for (std::int64_t id = std::int64_t(*first) + 1; id <= std::int64_t(*last) + 1; ++id) {
            // The store serves only to look up each ticket's token; the request goes through the
            // separate client, and the answer is printed without being handed to the store.
            references.push_back({id, m_store.history().tokens().token(id)});
        }
        const auto batch = co_await m_client.ticketUpdateBatch(std::move(references), false);
        if (!batch) {
            // Cancellation is a flag of its own beside the error, so it is tested first and the
            // error is described only when the flag is not set.
            say("failed " + (batch.error().cancelled ? std::string("cancelled")
                                                     : describe(batch.error().error, m_clock.wallTime())));
            co_return 1;
        }
        say("updates tickets=" + std::to_string(batch->tickets.size()) +
            " pollAfter=" + (batch->pollAfter ? number(*batch->pollAfter) : std::string("-")));
        co_return 0;
    }

    int history() const {
        std::size_t index = 0;
        for (const FeedbackHistoryEntry& entry : m_store.entries()) {
            // The index is raised before printing, so the first entry is 1, the number that at()
            // expects. Any delivery other than sent prints as failed. The body comes last and
            // quoted because it is free text.
            say(std::to_string(++index) + " entry=" + entry.id.text() +
                " delivery=" + (entry.delivery == FeedbackHistoryEntry::Delivery::sent ? "sent" : "failed") +
                " ticket=" + optionalNumber(entry.ticketID) + " failureStatus=" + optionalNumber(entry.failureStatus) +
                " status=" + optionalText(entry.status) + " category=" + entry.category +
                " replies=" + std::to_string(entry.replies.size()) +
                " unread=" + std::to_string(entry.unreadReplyIDs().size()) + " body=" + quoted(entry.body));
        }
        // The draft line has no number, so it can't be named as N in another command.
        if (const auto& draft = m_store.history().draft()) {
            say("draft category=" + draft->category + " body=" + quoted(draft->body));
        }
        return 0;
    }

    Options m_options;
    FeedbackStore& m_store;
    FeedbackClient& m_client;
    const base::Clock& m_clock;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) return usage();
    // No window is ever shown; the application object only carries the program's names.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable must be set before it. A
    // value already in the environment is kept.
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tessora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tessora"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TESSORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("software.ombrelon.tessora"));
    application.setProperty("tessoraBuild", QStringLiteral(TESSORA_BUILD));

    // From here on the order of declarations matters: later objects hold references to earlier
    // ones, and locals are destroyed in reverse. The clock, queue, defaults, HTTP client and
    // transport must therefore stand above the clients, the store and the control that use them.
    base::SystemClock clock;
    base::MainQueue mainQueue;
    base::UserDefaults defaults = base::UserDefaults::openStandard();
    base::HttpClient http;
    // Without --ca the transport gets an empty path, which stands for no CA file of one's own.
    CurlFeedbackTransport transport(http, mainQueue, options->ca ? std::filesystem::path(*options->ca)
                                                                 : std::filesystem::path());

    FeedbackConfiguration configuration;
    configuration.productID = productID;
    configuration.productName = "Tessora";
    configuration.clientHeaderValue = "linux";
    configuration.channel = "direct";
    configuration.baseURL = options->base;
    configuration.supportBaseURL = options->support;
    configuration.checksForReplies = true;

    FeedbackStoreServices services{.clock = clock, .scheduler = mainQueue, .defaults = defaults};
    // This client is owned by the store once the services are moved into it. Both clients share
    // one transport, clock and timeout.
    services.client = std::make_unique<FeedbackClient>(configuration, transport, clock, options->timeout);
    // Only the history file moves with --data; the user defaults opened above remain the standard
    // ones.
    if (options->data) services.historyFile = std::filesystem::path(*options->data) / "feedback-history.json";
    if (options->memoryTokens) services.tokens = std::make_shared<InMemoryFeedbackTokenStore>();
    if (options->network) {
        services.connectivity = std::make_unique<FeedbackPathMonitor>(QDBusConnection::systemBus(), mainQueue);
    } else {
        services.connectivity = std::make_unique<FixedConnectivity>(true);
    }
    // A second client for the `updates` command, as the store's own is out of reach after the move
    // below.
    FeedbackClient alone(configuration, transport, clock, options->timeout);
    // Takes over the services, so anything to be set on them has to be set above this line.
    auto store = std::make_unique<FeedbackStore>(configuration, std::move(services));

    Control control(*options, *store, alone, clock);
    int code = 0;
    auto task = [&]() -> QCoro::Task<> {
        code = co_await control.run();
        QCoreApplication::quit();
    }();
    // The task starts running at once and may finish without ever suspending, as `history` does.
    // quit() has then been called before any event loop exists and has no effect, so exec() would
    // wait forever; hence it is entered only for an unfinished task.
    if (!task.isReady()) QCoreApplication::exec();
    // The notification centre's bus connection goes before the application object does.
    FeedbackNotifications::reset();
    return code;
}
