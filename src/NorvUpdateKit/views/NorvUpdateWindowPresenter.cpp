/*
 * Shows an offer or a notice in a modal window and suspends the calling coroutine until that
 * window has finished. A call builds a model object, opens a window on it, hooks the model's
 * callback to end the window, and then gives the window to runModally, which holds it during the
 * wait. For an offer, the callback also stores the user's choice in a shared value that is read
 * after the wait. The notices differ in kind and texts and share showStatus for the rest.
 */
#include "NorvUpdateKit/views/NorvUpdateWindowPresenter.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>

#include <memory>

#include "NorvUpdateKit/UpdateAlertStrings.h"
#include "NorvUpdateKit/UpdateKitStrings.h"
#include "NorvUpdateKit/views/UpdateModalWindow.h"
#include "NorvUpdateKit/views/UpdateOffer.h"
#include "NorvUpdateKit/views/UpdateStatus.h"
#include "base/KitStrings.h"

namespace tessora::update {

namespace {

struct DeleteLater {
    // The window reports its end from inside its own signal; it goes once that has returned.
    void operator()(QObject* object) const { object->deleteLater(); }
};

using WindowHandle = std::unique_ptr<UpdateModalWindow, DeleteLater>;

// Runs one window until it ends; false when it could not be shown.
QCoro::Task<bool> runModally(WindowHandle window) {
    // Awaiting a signal needs a live sender, so a window that failed to open ends the wait here.
    if (!window) co_return false;
    co_await qCoro(window.get(), &UpdateModalWindow::finished);
    co_return true;
}

// The kernel keeps at most 15 characters of the name here and ends it with a newline, which is
// trimmed. If the file cannot be opened, the name is empty.
std::string processName() {
    QFile comm(QStringLiteral("/proc/self/comm"));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return comm.readAll().trimmed().toStdString();
}

}  // namespace

// Takes a snapshot: a name set on the application after this call does not reach a presenter that
// was already built with it.
NorvUpdateWindowPresenter::Bundle NorvUpdateWindowPresenter::Bundle::ofApplication() {
    return {
        .build = bundleBuild(),
        .displayName = QGuiApplication::applicationDisplayName().toStdString(),
        .name = QCoreApplication::applicationName().toStdString(),
    };
}

// Qt already substitutes the application name for an unset display name, so the second step
// matters mainly for a Bundle filled in by hand: an empty displayName with name "tessora" gives
// "tessora".
std::string bundleAppName(const NorvUpdateWindowPresenter::Bundle& bundle) {
    if (!bundle.displayName.empty()) return bundle.displayName;
    if (!bundle.name.empty()) return bundle.name;
    return processName();
}

NorvUpdateWindowPresenter::NorvUpdateWindowPresenter(QQmlEngine& engine, bool quitsAfterDownload,
                                                     Bundle bundle)
    : m_engine(engine), m_quitsAfterDownload(quitsAfterDownload), m_bundle(std::move(bundle)) {}

NorvUpdateWindowPresenter::~NorvUpdateWindowPresenter() = default;

QCoro::Task<UpdateUserAction> NorvUpdateWindowPresenter::presentUpdate(
    LatestVersionResponse response, std::string currentVersion, UpdateAlertStrings strings) {
    const base::KitStrings& table = updateKitStrings();
    // Closing the window, or ending it from elsewhere, leaves this answer.
    auto answer = std::make_shared<UpdateUserAction>(UpdateUserAction::later);
    auto* offer = new UpdateOffer(
        {
            .response = std::move(response),
            .installedVersion = std::move(currentVersion),
            .installedBuild = m_bundle.build,
            .appName = bundleAppName(m_bundle),
            .quitsAfterDownload = m_quitsAfterDownload,
            .strings = std::move(strings),
        },
        QGuiApplication::windowIcon(), table);
    // The pointer is released into a handle with the DeleteLater deleter, so the window is
    // destroyed from the event loop and not in the middle of its own signal.
    WindowHandle window(UpdateModalWindow::open(
        m_engine, {.title = offer->kicker(),
                   .viewType = QStringLiteral("UpdateOfferView"),
                   .model = offer,
                   .modelProperty = QStringLiteral("offer")}).release());
    // Without a window no callback is set, runModally returns at once, and the caller gets the
    // initial answer, `later`.
    if (window) {
        UpdateModalWindow* shown = window.get();
        // Captures the plain pointer because the handle itself is moved into runModally below; the
        // window object stays the same one.
        offer->onAction = [answer, shown](UpdateUserAction action) {
            // The first outcome stands: after download has ended the window, a further click on
            // skip leaves the answer at download.
            if (shown->ended()) return;
            *answer = action;
            // Comes after the answer is stored, since ending the window can resume the coroutine
            // that reads it.
            shown->end();
        };
    }
    co_await runModally(std::move(window));
    co_return *answer;
}

QCoro::Task<> NorvUpdateWindowPresenter::presentNoUpdate(std::string currentVersion,
                                                         UpdateAlertStrings strings) {
    // The build comes from the bundle given at construction, so the notice and the offer name the
    // same one.
    auto* status = new UpdateStatus(
        {
            .kind = UpdateStatus::UpToDate,
            .title = strings.noUpdateTitle,
            .message = strings.noUpdateMessage(currentVersion, m_bundle.build),
            .okTitle = strings.okButton,
        },
        QGuiApplication::windowIcon());
    co_await showStatus(status);
}

QCoro::Task<> NorvUpdateWindowPresenter::presentIncompatibleUpdate(LatestVersionResponse response,
                                                                   std::string systemVersion,
                                                                   UpdateAlertStrings strings) {
    auto* status = new UpdateStatus(
        {
            .kind = UpdateStatus::Incompatible,
            .title = strings.incompatibleTitle,
            .message = strings.incompatibleMessage(response, systemVersion),
            .okTitle = strings.okButton,
        },
        QGuiApplication::windowIcon());
    co_await showStatus(status);
}

QCoro::Task<> NorvUpdateWindowPresenter::presentCheckFailed(UpdateAlertStrings strings) {
    auto* status = new UpdateStatus(
        {
            .kind = UpdateStatus::CheckFailed,
            .title = strings.checkFailedTitle,
            .message = strings.checkFailedBody,
            .okTitle = strings.okButton,
        },
        QGuiApplication::windowIcon());
    co_await showStatus(status);
}

QCoro::Task<> NorvUpdateWindowPresenter::showStatus(UpdateStatus* status) {
    WindowHandle window(UpdateModalWindow::open(m_engine, {.title = status->title(),
                                                           .viewType = QStringLiteral("UpdateStatusView"),
                                                           .model = status,
                                                           .modelProperty = QStringLiteral("status")})
                            .release());
    if (window) {
        UpdateModalWindow* shown = window.get();
        // No answer is recorded here, as a notice has the same outcome whether OK or something
        // else ended it.
        status->onDone = [shown] { shown->end(); };
    }
    co_await runModally(std::move(window));
}

}  // namespace tessora::update
