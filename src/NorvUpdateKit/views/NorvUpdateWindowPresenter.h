#pragma once
// The window form of the update dialogs: the offer (release notes; download, later, skip this
// version) and the notices "up to date", "needs a newer system" and "check failed", each in a new
// application-modal window per call, built on the engine the caller passes. A window ended by
// endSheetsAndModals, or closed by the user, answers `later`. The presenter keeps no window
// between calls. Thread: main.

#include <optional>
#include <string>

#include "NorvUpdateKit/UpdatePresenter.h"

class QQmlEngine;
class QString;

namespace tessora::update {

class UpdateStatus;

class NorvUpdateWindowPresenter final : public UpdatePresenter {
public:
    // What the windows read of the running program.
    struct Bundle {
        // The installed build (the kit's bundleBuild); none or blank: no "installed" line.
        std::optional<std::string> build{};
        // The application's display name, then its name; both empty: /proc/self/comm.
        std::string displayName{};
        std::string name{};

        // Of the running application object.
        static Bundle ofApplication();
    };

    // `engine` (the app's QmlHost engine) outlives the presenter.
    NorvUpdateWindowPresenter(QQmlEngine& engine, bool quitsAfterDownload,
                              Bundle bundle = Bundle::ofApplication());
    ~NorvUpdateWindowPresenter() override;
    NorvUpdateWindowPresenter(const NorvUpdateWindowPresenter&) = delete;
    NorvUpdateWindowPresenter& operator=(const NorvUpdateWindowPresenter&) = delete;

    QCoro::Task<UpdateUserAction> presentUpdate(LatestVersionResponse response,
                                                std::string currentVersion,
                                                UpdateAlertStrings strings) override;
    QCoro::Task<> presentNoUpdate(std::string currentVersion, UpdateAlertStrings strings) override;
    QCoro::Task<> presentIncompatibleUpdate(LatestVersionResponse response,
                                            std::string systemVersion,
                                            UpdateAlertStrings strings) override;
    QCoro::Task<> presentCheckFailed(UpdateAlertStrings strings) override;

    bool quitsAfterDownload() const { return m_quitsAfterDownload; }
    const Bundle& bundle() const { return m_bundle; }

private:
    // One notice window until its OK or its end; takes over `status`.
    QCoro::Task<> showStatus(UpdateStatus* status);

    QQmlEngine& m_engine;
    bool m_quitsAfterDownload;
    Bundle m_bundle;
};

// The name the offer's title and hint use: display name, name, then /proc/self/comm.
std::string bundleAppName(const NorvUpdateWindowPresenter::Bundle& bundle);

}  // namespace tessora::update
