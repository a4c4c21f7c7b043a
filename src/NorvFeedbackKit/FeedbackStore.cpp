/*
 * Holds the feedback form, connectivity and values derived from the history, and publishes them
 * through signals. Edits of message and address pass through formChanged(), which republishes
 * whether sending is possible, and every form setter restarts the delayed draft save. A new send
 * state goes through setSendState(), which also replaces the rate-limit watch. Signals of the
 * history update the unread count and post a re-plan of the reply checks. Waits and posted tasks
 * hold a weak pointer and test it before touching the store.
 */
#include "NorvFeedbackKit/FeedbackStore.h"

#include <algorithm>
#include <utility>

#include <QDBusConnection>
#include <QLocale>
#include <QPointer>
#include <QUrl>

#include "NorvFeedbackKit/CurlFeedbackTransport.h"
#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackPathMonitor.h"
#include "NorvFeedbackKit/FeedbackQmlValues.h"
#include "NorvFeedbackKit/FeedbackReplyScheduler.h"
#include "base/UnicodeText.h"
#include "base/Awaitables.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/HttpError.h"
#include "base/Scheduler.h"
#include "base/UserDefaults.h"

namespace tessora::feedback {

// Lets setSendState() drop a repeated state. Fields that belong to another kind are ignored, so
// two idle states are equal whatever else they carry.
bool FeedbackStore::SendState::operator==(const SendState& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::sent: return ticketID == other.ticketID && hasReplyAddress == other.hasReplyAddress;
    case Kind::failed: return error == other.error;
    case Kind::idle:
    case Kind::sending: return true;
    }
    return true;
}

// The product id is part of the key, so products sharing the same defaults keep separate choices.
std::string FeedbackStore::readReceiptsKey(const std::string& productID) {
    return "software.ombrelon." + productID + ".feedback.sendsReadReceipts";
}

FeedbackStore::FeedbackStore(FeedbackConfiguration configuration, FeedbackStoreServices services,
                             QObject* parent)
    : QObject(parent),
      m_configuration(std::move(configuration).normalized()),
      m_clock(services.clock),
      m_timers(services.scheduler),
      m_defaults(services.defaults),
      m_appEvents(services.appEvents),
      m_client(std::move(services.client)),
      m_history(std::move(services.history)),
      m_connectivity(std::move(services.connectivity)),
      m_contextProvider(std::move(services.contextProvider)),
      m_draftID(base::Uuid::random()) {
    m_replyState.createdAt = now();
    // Built from the bottom up, each object receiving the one before it. The members are declared
    // in the same order, so destruction runs client, transport, HTTP client and none outlives what
    // it was built on.
    if (!m_client) {
        m_httpClient = std::make_unique<base::HttpClient>();
        m_transport = std::make_unique<CurlFeedbackTransport>(*m_httpClient, m_timers);
        m_client = std::make_unique<FeedbackClient>(m_configuration, *m_transport, m_clock);
    }
    // `historyFile` and `tokens` matter only in this branch; a history handed in is used as it is.
    if (!m_history) {
        m_history = std::make_unique<FeedbackHistory>(m_configuration.productID, m_clock,
                                                      std::move(services.historyFile),
                                                      std::move(services.tokens));
    }
    if (!m_connectivity) {
        m_connectivity = std::make_unique<FeedbackPathMonitor>(QDBusConnection::systemBus(), m_timers);
    }
    m_isOnline = m_connectivity->isOnline();
    const auto stored = m_defaults.flag(readReceiptsKey(m_configuration.productID));
    // Without a stored choice receipts are on; a stored false stays false.
    m_sendsReadReceipts = stored ? *stored : true;

    connect(m_history.get(), &FeedbackHistory::draftChanged, this, &FeedbackStore::historyChanged);
    connect(m_history.get(), &FeedbackHistory::entriesChanged, this, [this] { onEntriesChanged(); });
    // Entries present before the connection was made send no signal, so the first count and the
    // first re-plan are started by hand.
    onEntriesChanged();
    m_connectivity->onChange = [self = QPointer<FeedbackStore>(this)](bool online) {
        if (self) self->onConnectivityChanged(online);
    };
    // Runs through the ordinary setters, so a restored draft also schedules an autosave.
    restoreDraft();
    m_canSend = canSend();
}

FeedbackStore::~FeedbackStore() {
    // Waits in flight resume once more, find the store gone and end.
    for (auto* token : {&m_draftSave, &m_rateLimitWatch, &m_receiptFlush}) {
        if (*token) (*token)->cancel();
    }
    // Ends the launch check, the timer and the event connections while the store's members still
    // exist.
    if (m_scheduler) m_scheduler->stop();
    // A QPointer turns null only in QObject's own destructor, after this class's members are gone,
    // so the weak pointer in the callback is not enough during teardown.
    if (m_connectivity) m_connectivity->onChange = nullptr;
}

const std::vector<FeedbackHistoryEntry>& FeedbackStore::entries() const {
    return m_history->entries();
}

QVariantList FeedbackStore::entryList() const { return qmlRecords(entries()); }

QString FeedbackStore::draftIDText() const { return qmlText(m_draftID.text()); }

QVariant FeedbackStore::retryingEntryIDText() const {
    return qmlOptional(m_retryingEntryID ? std::optional(m_retryingEntryID->text()) : std::nullopt);
}

QStringList FeedbackStore::refreshingEntryIDTexts() const {
    QStringList ids;
    for (const auto& id : m_refreshingEntryIDs) ids.push_back(qmlText(id.text()));
    return ids;
}

QVariant FeedbackStore::focusRequestValue() const {
    // A QVariant holding nullptr reads as null in QML; an empty QVariant would read as undefined.
    return m_focusRequest ? QVariant::fromValue(*m_focusRequest) : QVariant::fromValue(nullptr);
}

QVariantMap FeedbackStore::sendStateValue() const {
    // Indexed by the value of SendState::Kind, so the order must match the enumerators: idle is 2
    // and picks the third text.
    static constexpr const char* kinds[] = {"sent", "failed", "idle", "sending"};
    const auto& state = m_sendState;
    return {{"kind", QString::fromLatin1(kinds[static_cast<int>(state.kind)])},
            {"ticketID", qmlOptional(state.ticketID)},
            {"hasReplyAddress", state.hasReplyAddress},
            {"error", state.kind == SendState::Kind::failed ? QVariant(qmlText(state.error.errorDescription()))
                                                             : QVariant::fromValue(nullptr)}};
}

QVariant FeedbackStore::retryAtValue() const { return qmlOptional(retryAt()); }

QVariantMap FeedbackStore::entryErrorTexts() const {
    QVariantMap errors;
    for (const auto& [id, error] : m_entryErrors) errors.insert(qmlText(id.text()), qmlText(error.errorDescription()));
    return errors;
}

double FeedbackStore::now() const { return m_clock.wallTime(); }

// Built anew on each call from the current entries and reply state, so there is no stored plan to
// keep up to date.
FeedbackReplyPlan FeedbackStore::plan(double at) const {
    return FeedbackReplyPlan(m_history->entries(), m_replyState, at,
                             m_configuration.replyCheckInterval);
}

FeedbackReplyPlan FeedbackStore::plan() const { return plan(now()); }

// Gives language and territory, such as "de_DE", not the language alone.
std::string FeedbackStore::currentLanguage() const { return QLocale().name().toStdString(); }

FeedbackError FeedbackStore::errorOf(const FeedbackFailure& failure) const {
    // Tested first, because a cancelled failure is shown as an unknown error with the HTTP
    // cancellation's text and its own `error` is not read.
    if (failure.cancelled) return FeedbackError::unknown(std::nullopt, base::describe(base::HttpError::cancelled));
    return failure.error;
}

void FeedbackStore::onEntriesChanged() {
    const auto& list = m_history->entries();
    // Counts entries, not replies: an entry with three unread replies adds 1.
    const int unread = int(std::count_if(list.begin(), list.end(),
                                         [](const auto& entry) { return entry.hasUnread(); }));
    if (unread != m_unreadCount) {
        m_unreadCount = unread;
        Q_EMIT unreadCountChanged();
    }
    Q_EMIT historyChanged();
    // Re-planned from the queue, after the change that caused it has been published.
    m_timers.post([self = QPointer<FeedbackStore>(this)] {
        if (self) self->updateReplyScheduling(false);
    });
}

void FeedbackStore::onConnectivityChanged(bool online) {
    // The flag is published first, so isOnline() already reads true when networkReturned() runs.
    // Going offline does no more than this.
    setOnline(online);
    if (online) networkReturned();
}

void FeedbackStore::restoreDraft() {
    const auto& draft = m_history->draft();
    if (!draft) return;
    // The id comes first, so the restored fields belong to the stored draft and not to the random
    // id from construction. Each setter below replaces the autosave of the one before, which
    // leaves a single save waiting.
    setDraftID(draft->id);
    // A category text that is not recognised leaves the current category, and the other fields are
    // still restored.
    if (const auto category = categoryFromBackendValue(draft->category)) setCategory(*category);
    setMessage(draft->body);
    setEmail(draft->email);
}

// The form

void FeedbackStore::setCategory(FeedbackCategory category) {
    const bool changed = category != m_category;
    m_category = category;
    // formChanged() is not needed here, since canSend() does not look at the category.
    if (changed) Q_EMIT categoryChanged();
    scheduleDraftSave();
}

void FeedbackStore::setMessage(std::string message) {
    // Compared before the move below, which leaves the parameter without a usable value.
    const bool changed = message != m_message;
    m_message = std::move(message);
    if (changed) {
        Q_EMIT messageChanged();
        formChanged();
    }
    scheduleDraftSave();
}

void FeedbackStore::setEmail(std::string email) {
    const bool changed = email != m_email;
    m_email = std::move(email);
    if (changed) {
        Q_EMIT emailChanged();
        formChanged();
    }
    scheduleDraftSave();
}

void FeedbackStore::setDraftID(base::Uuid id) {
    if (id == m_draftID) return;
    m_draftID = id;
    Q_EMIT draftIDChanged();
}

QString FeedbackStore::categoryText() const {
    return QString::fromUtf8(backendValue(m_category).data(), qsizetype(backendValue(m_category).size()));
}

void FeedbackStore::setCategoryText(const QString& wireText) {
    // Unrecognised text is ignored: no change, no signal, no autosave.
    if (const auto category = categoryFromBackendValue(wireText.toStdString())) setCategory(*category);
}

void FeedbackStore::formChanged() {
    // `m_canSend` is only the answer last published; canSend() computes its own each time. Typing
    // "a" and then "ab" signals once, and clearing the text signals again.
    const bool sendable = canSend();
    if (sendable == m_canSend) return;
    m_canSend = sendable;
    Q_EMIT canSendChanged();
}

std::string FeedbackStore::trimmedMessage() const { return std::string(base::trimWhiteSpace(m_message)); }

std::optional<std::string> FeedbackStore::trimmedEmail() const {
    const auto trimmed = base::trimWhiteSpace(m_email);
    // An address of blanks alone counts as none given.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::size_t FeedbackStore::characterCount() const { return base::characterCount(m_message); }

bool FeedbackStore::isEmailTooLong() const {
    const auto address = trimmedEmail();
    // The limit is inclusive: 254 characters pass, 255 are too long. No address is not too long.
    return address && base::characterCount(*address) > std::size_t(emailLimit);
}

std::optional<double> FeedbackStore::retryAt() const {
    if (m_sendState.kind != SendState::Kind::failed ||
        m_sendState.error.kind != FeedbackError::Kind::rateLimited) {
        return std::nullopt;
    }
    // The limit has lapsed at the very moment it names: with `retryAfter` 1000 the result is 1000
    // at 999 and none at 1000. The send state itself stays failed.
    if (m_sendState.error.retryAfter <= now()) return std::nullopt;
    return m_sendState.error.retryAfter;
}

bool FeedbackStore::canSend() const {
    // Emptiness is judged on the trimmed text but length on the text as typed, so 9990 letters
    // followed by 20 spaces count as 10010 and are refused. Being offline does not matter here.
    return !trimmedMessage().empty() && characterCount() <= std::size_t(characterLimit) &&
           !isEmailTooLong() && !isSending() && !retryAt();
}

bool FeedbackStore::canRefresh(const FeedbackHistoryEntry& entry) const {
    // An entry without a ticket id cannot be asked about. With one, either the sign-in or a token
    // stored for that ticket is enough.
    if (entry.delivery != FeedbackHistoryEntry::Delivery::sent || !entry.ticketID) return false;
    return m_isAuthenticated || m_history->tokens().token(*entry.ticketID).has_value();
}

// Published state

void FeedbackStore::setSendState(SendState state) {
    if (state == m_sendState) return;
    // Read before the state is replaced; otherwise leaving a rate limit would look like never
    // having had one, and the views would not hear that the date is gone.
    const bool wasRateLimited = retryAt().has_value();
    m_sendState = std::move(state);
    // A new state ends the watch of an earlier rate limit.
    if (m_rateLimitWatch) m_rateLimitWatch->cancel();
    m_rateLimitWatch.reset();
    Q_EMIT sendStateChanged();
    if (wasRateLimited || retryAt()) Q_EMIT retryAtChanged();
    // Sending and an active rate limit both block canSend(), so the form's answer can flip without
    // an edit.
    formChanged();
    watchRateLimit();
}

void FeedbackStore::watchRateLimit() {
    const auto until = retryAt();
    if (!until) return;
    base::CancelToken token;
    // Kept so that setSendState() and the destructor can end the watch; the task tests its own
    // copy.
    m_rateLimitWatch = token;
    // retryAt() is read afresh each time; this task only tells the views it lapsed.
    m_timers.after(
        *until - now(),
        [self = QPointer<FeedbackStore>(this), token] {
            if (!self || token.isCancelled()) return;
            // Cleared before the signals: a listener may set a new state, and the watch that state
            // starts must not be wiped afterwards.
            self->m_rateLimitWatch.reset();
            Q_EMIT self->retryAtChanged();
            self->formChanged();
            // A clock that runs late against the scheduler: look again.
            if (self->retryAt()) self->watchRateLimit();
        },
        0);
}

void FeedbackStore::setOnline(bool online) {
    if (online == m_isOnline) return;
    m_isOnline = online;
    Q_EMIT isOnlineChanged();
}

void FeedbackStore::setRetryingEntryID(std::optional<base::Uuid> id) {
    if (id == m_retryingEntryID) return;
    m_retryingEntryID = id;
    Q_EMIT retryingEntryIDChanged();
}

void FeedbackStore::setEntryError(const base::Uuid& id, std::optional<FeedbackError> error) {
    const auto found = m_entryErrors.find(id);
    // No error means clear. Clearing what is not there, like setting an equal error again, returns
    // before the signal.
    if (!error) {
        if (found == m_entryErrors.end()) return;
        m_entryErrors.erase(found);
    } else {
        if (found != m_entryErrors.end() && found->second == *error) return;
        m_entryErrors[id] = std::move(*error);
    }
    Q_EMIT entryErrorsChanged();
}

void FeedbackStore::setCheckingForReplies(bool checking) {
    if (checking == m_isCheckingForReplies) return;
    m_isCheckingForReplies = checking;
    Q_EMIT isCheckingForRepliesChanged();
}

void FeedbackStore::setFocusRequest(std::optional<FeedbackFocus> focus) {
    if (focus == m_focusRequest) return;
    m_focusRequest = std::move(focus);
    Q_EMIT focusRequestChanged();
}

void FeedbackStore::setAuthenticated(bool authenticated) {
    if (authenticated == m_isAuthenticated) return;
    m_isAuthenticated = authenticated;
    Q_EMIT isAuthenticatedChanged();
}

void FeedbackStore::setSendsReadReceipts(bool sends) {
    if (sends == m_sendsReadReceipts) return;
    m_sendsReadReceipts = sends;
    // A failed write keeps the choice for this run; the defaults log it themselves.
    (void)m_defaults.setFlag(readReceiptsKey(m_configuration.productID), sends);
    // Comes before the signal, so listeners are told after the queued receipts have been dropped.
    // Switching on leaves the queue alone.
    if (!sends) m_history->dropAllReadReceipts();
    Q_EMIT sendsReadReceiptsChanged();
}

// Draft autosave

void FeedbackStore::scheduleDraftSave() {
    // Each edit replaces the waiting save. With the delay at 0.5, edits at 0.0, 0.3 and 0.6
    // seconds lead to one save at about 1.1.
    if (m_draftSave) m_draftSave->cancel();
    base::CancelToken token;
    m_draftSave = token;
    saveDraftLater(draftSaveDelay, token);
}

QCoro::Task<> FeedbackStore::saveDraftLater(double seconds, base::CancelToken token) {
    // The store may be destroyed during the wait, so after it members are reached through this
    // pointer alone.
    const QPointer<FeedbackStore> self(this);
    const bool elapsed = co_await base::delay(m_timers, std::max(seconds, 0.0), token);
    // `elapsed` is false for a wait cut short. The token is tested as well, for a cancellation
    // that comes after the delay has run out but before this task resumes.
    if (!elapsed || !self || token.isCancelled()) co_return;
    self->saveDraftNow();
}

// Context, sign-in, focus, mail

FeedbackContext FeedbackStore::context() const {
    // A provider replaces the built-in description as a whole; nothing is merged. It is asked on
    // each call.
    if (m_contextProvider) return m_contextProvider();
    return FeedbackContext::current(m_configuration.productID, m_configuration.productName,
                                    m_configuration.channel, "linux");
}

void FeedbackStore::refreshAuthentication() {
    // With no provider the user counts as signed out, so canRefresh() depends on the stored ticket
    // tokens alone.
    if (!m_configuration.accessTokenProvider) {
        setAuthenticated(false);
        return;
    }
    // An empty token still counts: the provider says the user is signed in.
    setAuthenticated(m_configuration.accessTokenProvider().has_value());
}

void FeedbackStore::open(std::optional<FeedbackFocus> focus) {
    // Set before the handler runs, so a view it opens finds the request waiting. Without a focus
    // an earlier request stays.
    if (focus) setFocusRequest(std::move(focus));
    if (openHandler) openHandler();
}

std::optional<FeedbackFocus> FeedbackStore::firstUnreadFocus() const {
    // Takes the first match in the history's order, so later entries with unread replies are not
    // looked at.
    for (const auto& entry : m_history->entries()) {
        if (entry.hasUnread()) return FeedbackFocus::make(entry.id, entry.firstUnreadReplyID());
    }
    return std::nullopt;
}

std::optional<std::string> FeedbackStore::mailURL(const FeedbackContext& context,
                                                  const std::string& categoryTitle,
                                                  std::string_view body) const {
    // Product name, middle dot and category, for example "Demo · Bug".
    const std::string subject = context.productName + " \u00B7 " + categoryTitle;
    std::string text(body);
    // A blank line and a dash set the user's text apart from the context lines that follow.
    text += "\n\n\u2014\n";
    const auto lines = context.displayLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line breaks go between the lines, so the body does not end in an empty one.
        if (i > 0) text += "\n";
        text += lines[i];
    }
    // Everything but the unreserved characters is escaped, so "+" goes out as "%2B" and no
    // mail program reads it as a blank.
    const auto encode = [](const std::string& value, const QByteArray& keep = {}) {
        return QUrl::toPercentEncoding(QString::fromStdString(value), keep).toStdString();
    };
    // "@" is kept in the address alone; in subject and body it is escaped like other reserved
    // characters.
    const std::string url = "mailto:" + encode(m_configuration.supportEmail, "@") +
                            "?subject=" + encode(subject) + "&body=" + encode(text);
    // The address is tested by itself, since without one the text would still form as
    // "mailto:?subject=…". Strict parsing then rejects an address that makes the URL malformed.
    if (m_configuration.supportEmail.empty() || !QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()) {
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> FeedbackStore::mailFallbackURL() const {
    // Uses the form as it stands, saved or not, and describes the running program.
    return mailURL(context(), title(m_category), trimmedMessage());
}

std::optional<std::string> FeedbackStore::mailFallbackURL(const FeedbackHistoryEntry& entry) const {
    // The context comes from the entry and not from context(), so the mail describes what was
    // stored with that feedback; only the product id and the current language are supplied from
    // here.
    return mailURL(entry.context(m_configuration.productID, currentLanguage()), entry.categoryTitle(),
                   base::trimWhiteSpace(entry.body));
}

}  // namespace tessora::feedback
