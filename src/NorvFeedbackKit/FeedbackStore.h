#pragma once
// The feedback kit's model: the feedback form and its send, the history list's operations, the
// unread count, the automatic look for support replies and the read receipts. The application
// makes one at start-up with its services and keeps it for the process's life; the feedback
// views observe it. Operations never throw: a send shows its failure in sendState, the others
// in entryErrors; the reply checks only log. Tasks, timers and connections hold the store
// weakly. Thread: main.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "NorvFeedbackKit/FeedbackCategory.h"
#include "NorvFeedbackKit/FeedbackConfiguration.h"
#include "NorvFeedbackKit/FeedbackContext.h"
#include "NorvFeedbackKit/FeedbackError.h"
#include "NorvFeedbackKit/FeedbackFocus.h"
#include "NorvFeedbackKit/FeedbackHistoryEntry.h"
#include "NorvFeedbackKit/FeedbackReplyCheckReport.h"
#include "NorvFeedbackKit/FeedbackReplyNotice.h"
#include "NorvFeedbackKit/FeedbackReplyPlan.h"
#include "NorvFeedbackKit/FollowUp.h"
#include "NorvFeedbackKit/ReplyCheckTrigger.h"
#include "base/CancelToken.h"
#include "base/Uuid.h"

namespace tessora::base {
class Clock;
class HttpClient;
class Scheduler;
class UserDefaults;
}  // namespace tessora::base

namespace tessora::feedback {

class FeedbackAppEvents;
class FeedbackClient;
class FeedbackConnectivity;
class FeedbackHistory;
class FeedbackReplyScheduler;
class FeedbackTokenStoring;
class FeedbackTransport;
struct FeedbackFailure;
struct FeedbackSubmission;

// What the store runs on. Clock, scheduler, defaults and events outlive the store; the rest it
// takes over. Left empty: a client on libcurl, a history in its default file with the tokens in
// the Secret Service (or `historyFile` and `tokens` where given), and NetworkManager on the
// system bus as connectivity.
struct FeedbackStoreServices {
    const base::Clock& clock;
    // Every wait: autosave, receipt flush, launch delay, the reply timer.
    base::Scheduler& scheduler;
    // Holds the read-receipt choice.
    base::UserDefaults& defaults;
    // Activation, opened menus and wakes for the automatic checks; none: no such triggers.
    FeedbackAppEvents* appEvents = nullptr;
    std::unique_ptr<FeedbackClient> client{};
    std::unique_ptr<FeedbackHistory> history{};
    std::optional<std::filesystem::path> historyFile{};
    std::shared_ptr<FeedbackTokenStoring> tokens{};
    std::unique_ptr<FeedbackConnectivity> connectivity{};
    // Replaces the built-in description of the running program.
    std::function<FeedbackContext()> contextProvider{};
};

class FeedbackStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString category READ categoryText WRITE setCategoryText NOTIFY categoryChanged)
    Q_PROPERTY(QString message READ messageText WRITE setMessageText NOTIFY messageChanged)
    Q_PROPERTY(QString email READ emailText WRITE setEmailText NOTIFY emailChanged)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY sendStateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(bool isCheckingForReplies READ isCheckingForReplies NOTIFY isCheckingForRepliesChanged)
    Q_PROPERTY(bool sendsReadReceipts READ sendsReadReceipts WRITE setSendsReadReceipts NOTIFY sendsReadReceiptsChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    // The history's entries, newest first, each a FeedbackHistoryEntry.
    Q_PROPERTY(QVariantList entries READ entryList NOTIFY historyChanged)
    Q_PROPERTY(QString draftID READ draftIDText NOTIFY draftIDChanged)
    Q_PROPERTY(QVariant retryingEntryID READ retryingEntryIDText NOTIFY retryingEntryIDChanged)
    Q_PROPERTY(QStringList refreshingEntryIDs READ refreshingEntryIDTexts NOTIFY refreshingEntryIDsChanged)
    // {kind: "sent"|"failed"|"idle"|"sending", ticketID, hasReplyAddress, error: its text or null}.
    Q_PROPERTY(QVariantMap sendState READ sendStateValue NOTIFY sendStateChanged)
    // Seconds since the epoch, or null.
    Q_PROPERTY(QVariant retryAt READ retryAtValue NOTIFY retryAtChanged)
    // Entry id text -> the error's text.
    Q_PROPERTY(QVariantMap entryErrors READ entryErrorTexts NOTIFY entryErrorsChanged)
    // A FeedbackFocus, or null.
    Q_PROPERTY(QVariant focusRequest READ focusRequestValue NOTIFY focusRequestChanged)

public:
    using ReplyCheckTrigger = feedback::ReplyCheckTrigger;
    using FollowUp = feedback::FollowUp;

    struct SendState {
        enum class Kind { sent, failed, idle, sending };

        Kind kind = Kind::idle;
        // sent
        std::optional<std::int64_t> ticketID{};
        bool hasReplyAddress = false;
        // failed
        FeedbackError error{};

        static SendState sent(std::optional<std::int64_t> ticketID, bool hasReplyAddress) {
            return {Kind::sent, ticketID, hasReplyAddress, {}};
        }
        static SendState failed(FeedbackError error) { return {Kind::failed, {}, false, std::move(error)}; }
        static SendState idle() { return {}; }
        static SendState sending() { return {Kind::sending, {}, false, {}}; }

        // Only the payload of the case counts.
        bool operator==(const SendState& other) const;
    };

    using NoticeHandler = std::function<QCoro::Task<>(std::vector<FeedbackReplyNotice>)>;

    static constexpr double closedTicketFollowUp = FeedbackReplyPlan::closedTicketFollowUp;
    static constexpr double waitingCheckIntervalFirstDay = FeedbackReplyPlan::waitingCheckIntervalFirstDay;
    static constexpr double waitingCheckIntervalFirstWeek = FeedbackReplyPlan::waitingCheckIntervalFirstWeek;
    static constexpr double glanceCheckInterval = FeedbackReplyPlan::glanceCheckInterval;
    static constexpr double shortestReplyCheckInterval = FeedbackConfiguration::shortestReplyCheckInterval;
    // The service's polling hints count only inside this closed range (seconds).
    static constexpr std::pair<double, double> pollHintRange{FeedbackReplyPlan::pollHintMinimum,
                                                             FeedbackReplyPlan::pollHintMaximum};
    static constexpr int characterLimit = 10000;
    static constexpr int characterCountShownFrom = 9000;
    static constexpr int emailLimit = 254;

    FeedbackStore(FeedbackConfiguration configuration, FeedbackStoreServices services,
                  QObject* parent = nullptr);
    ~FeedbackStore() override;

    // The key of the read-receipt choice: software.ombrelon.<product>.feedback.sendsReadReceipts.
    static std::string readReceiptsKey(const std::string& productID);

    const FeedbackConfiguration& configuration() const { return m_configuration; }
    FeedbackClient& client() const { return *m_client; }
    FeedbackHistory& history() const { return *m_history; }
    FeedbackConnectivity& connectivity() const { return *m_connectivity; }
    const std::vector<FeedbackHistoryEntry>& entries() const;

    // The form. Every assignment schedules the draft autosave, changed or not.
    FeedbackCategory category() const { return m_category; }
    void setCategory(FeedbackCategory category);
    const std::string& message() const { return m_message; }
    void setMessage(std::string message);
    const std::string& email() const { return m_email; }
    void setEmail(std::string email);
    const base::Uuid& draftID() const { return m_draftID; }
    void setDraftID(base::Uuid id);

    QString categoryText() const;
    void setCategoryText(const QString& wireText);
    QString messageText() const { return QString::fromStdString(m_message); }
    void setMessageText(const QString& text) { setMessage(text.toStdString()); }
    QString emailText() const { return QString::fromStdString(m_email); }
    void setEmailText(const QString& text) { setEmail(text.toStdString()); }

    QVariantList entryList() const;
    QString draftIDText() const;
    QVariant retryingEntryIDText() const;
    QStringList refreshingEntryIDTexts() const;
    QVariant focusRequestValue() const;
    QVariantMap sendStateValue() const;
    QVariant retryAtValue() const;
    QVariantMap entryErrorTexts() const;

    const SendState& sendState() const { return m_sendState; }
    bool isOnline() const { return m_isOnline; }
    const std::optional<base::Uuid>& retryingEntryID() const { return m_retryingEntryID; }
    const std::set<base::Uuid>& refreshingEntryIDs() const { return m_refreshingEntryIDs; }
    const std::map<base::Uuid, FeedbackError>& entryErrors() const { return m_entryErrors; }
    int unreadCount() const { return m_unreadCount; }
    bool isCheckingForReplies() const { return m_isCheckingForReplies; }
    const std::optional<FeedbackFocus>& focusRequest() const { return m_focusRequest; }
    bool sendsReadReceipts() const { return m_sendsReadReceipts; }
    // Stores the choice when it changed; off drops every queued receipt.
    void setSendsReadReceipts(bool sends);
    bool isAuthenticated() const { return m_isAuthenticated; }

    bool isShowingReplies = false;
    std::function<void()> openHandler{};
    std::function<void(const FeedbackReplyCheckReport&)> onReplyCheck{};
    NoticeHandler replyNoticeHandler{};
    double readReceiptFlushDelay = 2;
    bool allowsReplySchedulerInTests = false;
    double replySchedulerLaunchDelay = 10;
    double draftSaveDelay = 0.5;

    // Derived from the form.
    std::string trimmedMessage() const;
    std::optional<std::string> trimmedEmail() const;
    // User-perceived characters of the message as typed.
    std::size_t characterCount() const;
    bool showsCharacterCount() const { return characterCount() >= characterCountShownFrom; }
    bool isMessageTooLong() const { return characterCount() > characterLimit; }
    bool isEmailTooLong() const;
    bool isSending() const { return m_sendState.kind == SendState::Kind::sending; }
    // A rate limit's date while it lies ahead.
    std::optional<double> retryAt() const;
    bool canSend() const;
    bool showsEmailField() const { return !m_isAuthenticated; }
    bool canRefresh(const FeedbackHistoryEntry& entry) const;

    FeedbackContext context() const;
    // Asks the account-token provider, when there is one, whether the user is signed in.
    void refreshAuthentication();
    // Makes `focus` the focus request, then calls the open handler.
    void open(std::optional<FeedbackFocus> focus = std::nullopt);
    std::optional<FeedbackFocus> firstUnreadFocus() const;
    // "mailto:<support>?subject=…&body=…" with every "+" as "%2B"; none when no address forms.
    std::optional<std::string> mailFallbackURL() const;
    std::optional<std::string> mailFallbackURL(const FeedbackHistoryEntry& entry) const;

    // Sending and the history list.
    QCoro::Task<> send();
    void saveDraftNow();
    QCoro::Task<> retry(FeedbackHistoryEntry entry);
    void startNewDraft();
    void dismissError();
    void adopt(const FeedbackHistoryEntry& entry);
    void remove(const FeedbackHistoryEntry& entry);
    void clearHistory();
    QCoro::Task<> refresh(FeedbackHistoryEntry entry, base::CancelToken cancel = {});
    QCoro::Task<> refreshAll(std::size_t limit, base::CancelToken cancel = {});
    QCoro::Task<> announceNewReplies();

    // Reply-check planning.
    void startCheckingForReplies();
    void stopCheckingForReplies();
    std::optional<FollowUp> followUp(const FeedbackHistoryEntry& entry) const;
    std::optional<FollowUp> hottestFollowUp() const;
    std::optional<double> nextReplyCheckAt() const;
    std::optional<double> pollInterval() const;
    std::optional<double> scheduledCheckDate() const;
    std::vector<FeedbackHistoryEntry> unreadEntries() const;
    bool isPollable(const FeedbackHistoryEntry& entry) const;
    void handleWake();
    void updateReplyScheduling(bool launch);
    const FeedbackReplyCheckState& replyCheckState() const { return m_replyState; }
    bool replyChecksEnabled() const { return m_replyChecksEnabled; }
    // Present while automatic checks are needed.
    FeedbackReplyScheduler* scheduler() const { return m_scheduler.get(); }

    // One reply check; `cancel` ends it with the outcome cancelled.
    QCoro::Task<> checkForReplies(ReplyCheckTrigger trigger, base::CancelToken cancel = {});
    void noteUserGlance();
    // A manual check; true when neither back-off nor rate limit remains.
    QCoro::Task<bool> performBackgroundCheck();

    // Replies and read receipts.
    bool isReplyCandidate(const FeedbackHistoryEntry& entry) const;
    void markRepliesSeen(const base::Uuid& entryID, const std::vector<std::int64_t>& replyIDs);
    void markAllRepliesSeen();
    QCoro::Task<> sendPendingReadReceipts();
    QCoro::Task<bool> reply(FeedbackHistoryEntry entry, std::string body);
    void requestFocus(FeedbackFocus focus);
    void consumeFocus(const FeedbackFocus& focus);

Q_SIGNALS:
    void categoryChanged();
    void messageChanged();
    void emailChanged();
    void draftIDChanged();
    void sendStateChanged();
    void isOnlineChanged();
    void retryingEntryIDChanged();
    void refreshingEntryIDsChanged();
    void entryErrorsChanged();
    void unreadCountChanged();
    void isCheckingForRepliesChanged();
    void focusRequestChanged();
    void sendsReadReceiptsChanged();
    void isAuthenticatedChanged();
    // retryAt() and canSend() may read differently (also when a rate limit lapsed).
    void retryAtChanged();
    void canSendChanged();
    // Anything of the history changed; views of the store redraw.
    void historyChanged();
    void newReplies(const std::vector<tessora::feedback::FeedbackReplyNotice>& notices);

private:
    double now() const;
    FeedbackReplyPlan plan(double at) const;
    FeedbackReplyPlan plan() const;
    std::string currentLanguage() const;
    FeedbackError errorOf(const FeedbackFailure& failure) const;

    // Setters that notify only on a change.
    void setSendState(SendState state);
    void setOnline(bool online);
    void setRetryingEntryID(std::optional<base::Uuid> id);
    void setEntryError(const base::Uuid& id, std::optional<FeedbackError> error);
    void setCheckingForReplies(bool checking);
    void setFocusRequest(std::optional<FeedbackFocus> focus);
    void setAuthenticated(bool authenticated);
    void formChanged();
    void scheduleDraftSave();
    QCoro::Task<> saveDraftLater(double seconds, base::CancelToken token);
    void watchRateLimit();
    void onEntriesChanged();
    void onConnectivityChanged(bool online);
    void restoreDraft();
    void finishSend(std::optional<std::int64_t> ticketID, const std::optional<std::string>& email);
    std::optional<std::string> mailURL(const FeedbackContext& context, const std::string& categoryTitle,
                                       std::string_view body) const;

    void rearmScheduler();
    void logReplySkip(ReplyCheckTrigger trigger, std::string_view why);
    void networkReturned();
    QCoro::Task<> fetchReplies(FeedbackHistoryEntry entry, base::CancelToken cancel);
    void reportReplyCheck(ReplyCheckTrigger trigger, std::optional<FollowUp> followUp,
                          std::int64_t tickets, FeedbackReplyCheckReport::Outcome outcome);

    void scheduleReadReceiptFlush();
    QCoro::Task<> flushReadReceiptsLater(double seconds, base::CancelToken token);
    // One flush at a time: asked for during another, it runs once after that one.
    QCoro::Task<> runFlush(base::CancelToken cancel);
    QCoro::Task<> flushReadReceipts(base::CancelToken cancel);

    FeedbackConfiguration m_configuration;
    const base::Clock& m_clock;
    base::Scheduler& m_timers;
    base::UserDefaults& m_defaults;
    FeedbackAppEvents* m_appEvents;
    std::unique_ptr<base::HttpClient> m_httpClient;
    std::unique_ptr<FeedbackTransport> m_transport;
    std::unique_ptr<FeedbackClient> m_client;
    std::unique_ptr<FeedbackHistory> m_history;
    std::unique_ptr<FeedbackConnectivity> m_connectivity;
    std::function<FeedbackContext()> m_contextProvider;

    FeedbackCategory m_category = FeedbackCategory::bug;
    std::string m_message;
    std::string m_email;
    base::Uuid m_draftID;
    SendState m_sendState;
    bool m_isOnline = true;
    std::optional<base::Uuid> m_retryingEntryID;
    std::set<base::Uuid> m_refreshingEntryIDs;
    std::map<base::Uuid, FeedbackError> m_entryErrors;
    int m_unreadCount = 0;
    bool m_isCheckingForReplies = false;
    std::optional<FeedbackFocus> m_focusRequest;
    bool m_sendsReadReceipts = true;
    bool m_isAuthenticated = false;
    // A second send() while the first waits for the sign-in state is turned away.
    bool m_sendInFlight = false;
    // Drafts whose every attempt so far ended offline, before any request: their key never
    // reached the service, so an edited text may go out under it.
    std::set<base::Uuid> m_draftsNeverSent;
    bool m_canSend = false;

    FeedbackReplyCheckState m_replyState;
    bool m_replyChecksEnabled = false;
    std::unique_ptr<FeedbackReplyScheduler> m_scheduler;

    std::optional<base::CancelToken> m_draftSave;
    std::optional<base::CancelToken> m_rateLimitWatch;
    std::optional<base::CancelToken> m_receiptFlush;
    bool m_flushRunning = false;
    bool m_flushAgain = false;
};

}  // namespace tessora::feedback
