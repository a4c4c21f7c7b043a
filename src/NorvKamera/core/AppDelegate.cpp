#include "NorvKamera/core/AppDelegate.h"

#include <csignal>
#include <utility>

#include <QUrl>

#include "NorvKamera/backgrounds/LocalImageModel.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/QuitController.h"
#include "NorvKamera/core/SettingsWriter.h"
#include "NorvKamera/interpreter/HelferKinder.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophoneDefaultInput.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/setup/AppLocation.h"
#include "NorvKamera/sharing/AppModelTeilen.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "app"};

// A helper that ignores its closed input gets this long before it is terminated, within the
// teardown's bound.
constexpr double helperGrace = 1.0;

}  // namespace

AppDelegate::AppDelegate(AppModel& model, Options options, QObject* parent)
    : QObject(parent), m_model(model), m_options(options) {
    QuitController::Steps steps;
    steps.endImageHelper = [this] {
        // Not waited for: the helper ends on its own time.
        if (const auto pid = m_model.localImages().process()) ::kill(*pid, SIGTERM);
    };
    steps.finishClipBeforeQuit = [this](std::function<void()> reply) {
        return m_model.finishClipBeforeQuit(std::move(reply));
    };
    steps.willTerminate = [this] {
        auto& microphone = m_model.microphone();
        if (microphone.started()) microphone.defaultInput().restoreRealDefault(microphone.inputs());
    };
    steps.teardown = [this] {
        m_model.settingsWriter().flush();
        m_model.zudadavizer().beende(&m_model.pipeline(), &m_model.microphone());
        // The pipeline takes the interpreter's picture away on its own queue; until it has, a
        // frame in flight still draws it with OpenCV, which the exit's destructors tear down.
        m_model.pipeline().queue().sync([] {});
        endHelperChildren(helperGrace);
    };
    m_quit = std::make_unique<QuitController>(std::move(steps));
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::didFinishLaunching() {
    if (m_options.noStart) return;
    // Outside the installation folder the offer to move has been made; nothing runs here.
    if (checkAppLocation()) return;
    m_model.start();
    m_launched = true;
    auto waiting = std::exchange(m_waitingLinks, {});
    openLinks(waiting);
}

void AppDelegate::openLinks(const std::vector<std::string>& addresses) {
    if (!m_launched) {
        m_waitingLinks.insert(m_waitingLinks.end(), addresses.begin(), addresses.end());
        return;
    }
    for (const auto& address : addresses) handle(address);
}

void AppDelegate::linksFromSecondLaunch(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        log.notice("Link aus zweitem Start: %{public}s", linkLogText(address));
    }
    openLinks(addresses);
}

void AppDelegate::requestQuit() { m_quit->requestQuit(); }

AppDelegate::LinkAction AppDelegate::linkAction(std::string_view address,
                                                TeilenEmpfaenger::Stand::Phase::Art phase) {
    using Phase = TeilenEmpfaenger::Stand::Phase::Art;
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (url.scheme() != QLatin1String("tessora")) return LinkAction::ignore;
    switch (phase) {
    case Phase::verbindet:
    case Phase::wartet:
    case Phase::hoert:
    case Phase::neuVerbinden: return LinkAction::showListener;
    case Phase::beendet:
    case Phase::aus: break;
    }
    return LinkAction::codeDialog;
}

std::string AppDelegate::linkLogText(std::string_view address) {
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    return (url.scheme() + QStringLiteral("://") + url.host()).toStdString();
}

void AppDelegate::handle(const std::string& address) {
    if (linkAction(address, m_model.teilen().mithoeren().phase.art) == LinkAction::ignore) return;
    // Brings a running listener forward, or schedules the code dialog over the link's code.
    m_model.teilenAktionen().mithoerenOeffnen(TeilenCode::ausLink(address));
}

}  // namespace tessora
