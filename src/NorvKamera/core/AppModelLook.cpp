// The quick switches and look editors of the model: the privacy button and its mode, the away
// sign and the privacy texts, the transcript switch, the active profile's mask, voice and
// background with the clean-up of picture files nothing uses any more, and the background behind
// the camera picture. Thread: main; renderings run on the backdrop queue and hand their result
// back through the main queue, dropped when a newer change cancelled their task.

#include <optional>
#include <set>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QImage>
#include <QPointer>

#include "NorvKamera/backgrounds/AwaySign.h"
#include "NorvKamera/backgrounds/BackdropRenderer.h"
#include "NorvKamera/backgrounds/BackgroundLayer.h"
#include "NorvKamera/backgrounds/VideoBackdropPlayer.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/transcript/TranskriptHinweis.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/PixelBufferViews.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

// Settings edits here work on a copy of the settings or of the active profile and assign it back;
// picture files are cleaned up only after that assignment. A background change runs through
// applyCameraBackground, a short pause, drawing on the queue and a post back to the main queue,
// where showCameraBackground builds the layer and hands it to the pipeline. The Look object
// carries what these steps share: the pending task's token, the drawing function and the running
// video player. Each new change cancels the pending task, so only the latest one reaches the
// pipeline.
constexpr base::Log log{"software.ombrelon.tessora", "model"};

// The pause that lets a burst of edits end in one rendering.
constexpr double backdropPause = 0.15;
// Size of the picture and the overlay drawn for the camera; renderBackdropImage draws its own
// smaller size.
constexpr int cameraBackgroundWidth = 1920;
constexpr int cameraBackgroundHeight = 1080;

// May be empty; look() then hands the renderer an empty path instead.
std::optional<std::filesystem::path> hintergruende() {
    return applicationSupportURL(subfolder::hintergruende);
}

// The sign's own title, else its preset's, else nothing.
QString signTitle(const AwaySign& sign) {
    // An empty title counts as not set, so the preset's title applies.
    if (!sign.title.empty()) return QString::fromStdString(sign.title);
    if (sign.preset) return AwaySign::vorgabeTitel(*sign.preset);
    return {};
}

// Videos left in the list while another fill is chosen do not count, and neither does a video fill
// with an empty list.
bool hasVideos(const Backdrop& backdrop) {
    return backdrop.fill.isVideo() && !backdrop.videos.empty();
}

}  // namespace

// State of the background rendering, created by the first look() and used on the main thread. Work
// given to run() takes copies of what it needs, the drawing function included, so it never reaches
// into this object from the queue.
struct AppModel::Look {
    using Draw = std::function<std::optional<QImage>(const Backdrop&, int width, int height,
                                                     bool overlay, const std::optional<QImage>&)>;

    // Set when tests run the renderings themselves; else the own queue.
    std::function<void(std::function<void()>)> post;
    // An empty result means the drawing failed. The flag asks for the transparent overlay, the
    // last argument is a still of the video.
    Draw draw;
    // Created by the first run() that finds no post function.
    std::unique_ptr<base::SerialQueue> queue;
    // The pending background task: its token, and the pause it waits in.
    std::optional<base::CancelToken> task;
    // Cancelling the pause covers a task still waiting; the token above also covers work that has
    // already moved on to the queue.
    base::CancelToken pause;
    // The neutral layer went to the pipeline since the background was last switched off.
    bool cameraBackgroundSent = false;
    // Shared with the layer given to the pipeline, so releasing it here need not end the playback.
    std::shared_ptr<VideoBackdropPlayer> videoPlayer;

    // Takes work by value and moves it on, so captures must own or safely share what they use.
    void run(std::function<void()> work) {
        if (post) {
            post(std::move(work));
            return;
        }
        if (!queue) queue = std::make_unique<base::SerialQueue>("software.ombrelon.tessora.backdrop");
        queue->post(std::move(work));
    }

    // Stopped explicitly before the release, because a layer may still hold a reference.
    void dropPlayer() {
        if (videoPlayer) videoPlayer->stop();
        videoPlayer.reset();
    }
};

// Built on first use. The replacements in m_bauteile are read at that moment only; changing them
// afterwards has no effect here.
AppModel::Look& AppModel::look() {
    if (!m_look) {
        m_look = std::make_shared<Look>();
        m_look->post = m_bauteile.backdropQueue;
        m_look->draw = m_bauteile.drawBackdrop;
        if (!m_look->draw) {
            // The folder is looked up once and captured, so the drawing does not ask for it on the
            // queue. An overlay is drawn transparent and without the still.
            m_look->draw = [folder = hintergruende()](const Backdrop& backdrop, int width,
                                                      int height, bool overlay,
                                                      const std::optional<QImage>& poster) {
                return BackdropRenderer::render(
                    backdrop, {.width = width,
                               .height = height,
                               .folder = folder.value_or(std::filesystem::path()),
                               .transparent = overlay,
                               .still = overlay ? std::nullopt : poster});
            };
        }
    }
    return *m_look;
}

// Privacy.

void AppModel::togglePrivacy() {
    // With away stored as the button's mode, presses go live, away, live. From any other privacy
    // mode the press also leads back to live.
    setPrivacy(m_privacy == PrivacyMode::live ? m_settings.privacyButtonMode : PrivacyMode::live);
}

void AppModel::setPrivacyButtonMode(PrivacyMode mode) {
    // Live is refused as the button's mode, since the toggle would then switch from live to live.
    if (mode == PrivacyMode::live) return;
    AppSettings settings = m_settings;
    settings.privacyButtonMode = mode;
    setSettings(std::move(settings));
    // If privacy is already on, the new mode shows at once; while live, only the setting changes.
    if (m_privacy != PrivacyMode::live) setPrivacy(mode);
}

void AppModel::useSign(const base::Uuid& signID) {
    AppSettings settings = m_settings;
    settings.activeSignID = signID;
    // Passed as a copy because the same document is changed and assigned once more below.
    setSettings(settings);
    // A second assignment, stored as its own document.
    settings.privacyButtonMode = PrivacyMode::away;
    setSettings(std::move(settings));
}

// The generic title appears only without an active sign. An active sign with neither title nor
// preset gives an empty text.
QString AppModel::privacyTitle(PrivacyMode mode) const {
    if (mode == PrivacyMode::away)
        if (const std::optional<AwaySign> sign = m_settings.activeSign()) return signTitle(*sign);
    return title(mode);
}

// Follows the same rule as privacyTitle: the sign's text for away with an active sign, else the
// mode's general text.
QString AppModel::privacyDetail(PrivacyMode mode) const {
    if (mode == PrivacyMode::away) {
        if (const std::optional<AwaySign> sign = m_settings.activeSign()) {
            //: Text des Schilds
            return QCoreApplication::translate("AppModel", "Die anderen sehen das Schild „") +
                   signTitle(*sign) + QStringLiteral("“.");
        }
    }
    return detail(mode);
}

// Transcript switch.

void AppModel::toggleTranskript() {
    // Only a running transcript is stopped; every other state is taken as a request to start, with
    // an earlier error acknowledged first.
    if (m_transkript->lage().art == TranskriptSteuerung::Lage::Art::laeuft) {
        m_transkript->stoppe(*m_microphone);
        return;
    }
    m_transkript->quittiereFehler();
    later([](AppModel& model) { model.startTranskript(); });
}

// Nothing starts before the notice is answered. The answer carries the confirmed number, which
// goes on to starte, and may arrive when the model is already gone, hence the guarded pointer.
void AppModel::startTranskript() {
    QPointer<AppModel> self(this);
    auto antwort = [self](std::optional<double> bestaetigt) {
        // Declined, or the model went while the dialog was open.
        if (!bestaetigt || !self) return;
        AppModel& model = *self;
        // Asked again because another start may have succeeded while the dialog was open.
        if (model.m_transkript->lage().art == TranskriptSteuerung::Lage::Art::laeuft) return;
        // The transcript starts with the meeting's names current.
        model.kalenderNamenAktualisieren();
        // Without a distributor the transcript is started with an empty folder path.
        const std::shared_ptr<TranskriptVerteiler> verteiler = model.m_transkript->verteiler();
        model.m_transkript->starte(model.m_settings.transkript, *bestaetigt,
                                   verteiler ? verteiler->ordner() : std::filesystem::path(),
                                   *model.m_zudadavizer,
                                   model.m_settings.zudadavizerBasis.programme,
                                   *model.m_microphone);
    };
    if (m_bauteile.transkriptHinweis) {
        m_bauteile.transkriptHinweis(std::move(antwort));
    } else {
        TranskriptHinweis::zeige(std::move(antwort));
    }
}

// Look edits.

void AppModel::setMask(const CameraMask& mask) {
    const Profile profile = activeProfile();
    // An unchanged mask ends here, without an assignment or a file clean-up.
    if (profile.mask == mask) return;
    // Remembered before the assignment, which replaces the profile's mask.
    const std::optional<std::string> oldPicture = profile.mask.picture;
    Profile changed = profile;
    changed.mask = mask;
    // Must come before removeFiles: only then does referencedFiles() lack this profile's old
    // reference while still listing those of other profiles that share the picture.
    setActiveProfile(std::move(changed));
    if (oldPicture && oldPicture != mask.picture)
        removeFiles({*oldPicture}, m_settings.referencedFiles(), hintergruende());
}

void AppModel::setVoice(MicrophoneEffect effect) {
    Profile profile = activeProfile();
    profile.voice = effect;
    setActiveProfile(std::move(profile));
}

void AppModel::setBackdrop(const Backdrop& backdrop) {
    Profile profile = activeProfile();
    // Candidates are files of the old backdrop that the new one drops. With old files a and b and
    // new files b and c, only a is left to remove.
    std::set<std::string> candidates = profile.backdrop.referencedFiles();
    for (const std::string& name : backdrop.referencedFiles()) candidates.erase(name);
    profile.backdrop = backdrop;
    setActiveProfile(std::move(profile));
    // Read after the assignment, so a dropped file that another profile still uses stays in the
    // list of referenced files.
    if (!candidates.empty()) removeFiles(candidates, m_settings.referencedFiles(), hintergruende());
}

Backdrop AppModel::effectiveBackdrop() const { return activeProfile().backdrop; }

void AppModel::setBackdropImportError(std::optional<std::string> text) {
    if (text) {
        publish(m_backdropImportError, std::move(text), &AppModel::backdropImportErrorChanged);
    } else {
        publish(m_backdropImportError, std::nullopt, &AppModel::backdropImportErrorChanged);
    }
}

void AppModel::setBackdropVideoError(std::optional<std::string> text) {
    if (text) {
        publish(m_backdropVideoError, std::move(text), &AppModel::backdropVideoErrorChanged);
    } else {
        publish(m_backdropVideoError, std::nullopt, &AppModel::backdropVideoErrorChanged);
    }
}

// No component sets a figure session yet, so the profile's switch decides alone.
bool AppModel::backgroundOn() const { return activeProfile().backgroundOn; }

// The camera background.

void AppModel::applyCameraBackground() {
    // Can be called for every edit, as each call replaces the pending one. Edits at 0, 0.05 and
    // 0.10 s lead to one rendering that starts about 0.25 s after the first.
    Look& state = look();
    if (state.task) {
        state.task->cancel();
        state.pause.cancel();
        state.task.reset();
    }
    if (!backgroundOn()) {
        // Switching off takes effect without the pause. Clearing the flag makes the next switch-on
        // begin with the neutral layer again.
        m_pipeline->setBackground(std::nullopt);
        state.dropPlayer();
        state.cameraBackgroundSent = false;
        return;
    }
    // The neutral layer bridges the pause and the drawing after switching on, so the camera
    // picture does not show the real room meanwhile.
    if (!state.cameraBackgroundSent) {
        m_pipeline->setBackground(BackgroundLayer::placeholder());
        state.dropPlayer();
        state.cameraBackgroundSent = true;
    }
    // While a layer is shown it stays until the new one is ready.
    const base::CancelToken token;
    // The kept token and the captured one share their state; cancelling through the task is what
    // the checks below see.
    state.task = token;
    // The backdrop is captured now, not after the pause; a later edit has to call this method
    // again to be drawn.
    state.pause = after(backdropPause, [token, backdrop = effectiveBackdrop()](AppModel& model) {
        if (token.isCancelled()) return;
        QPointer<AppModel> self(&model);
        // Fetched on the main thread, so the queue's work need not touch the model. The guarded
        // pointer is only looked at back on the main queue.
        base::MainQueue* main = model.m_mainQueue.get();
        Look& state = model.look();
        state.run([self, main, token, backdrop, draw = state.draw] {
            const std::optional<base::PixelBuffer> still = VideoBackdropPlayer::stillImage(backdrop);
            // Spares the costly drawing when a newer change came while the still was being
            // fetched.
            if (token.isCancelled()) return;
            std::optional<QImage> poster;
            if (still) poster = base::imageView(*still);
            std::optional<QImage> picture =
                draw(backdrop, cameraBackgroundWidth, cameraBackgroundHeight, false, poster);
            // Videos need a second, transparent drawing to lie over the moving picture; it is
            // skipped when the first drawing failed.
            std::optional<QImage> overlay;
            if (picture && hasVideos(backdrop))
                overlay = draw(backdrop, cameraBackgroundWidth, cameraBackgroundHeight, true, std::nullopt);
            main->post([self, token, backdrop, picture = std::move(picture),
                        overlay = std::move(overlay)]() mutable {
                // The last check, on the same thread that cancels, so no newer change can slip in
                // between it and the showing.
                if (!self || token.isCancelled()) return;
                self->showCameraBackground(backdrop, std::move(picture), std::move(overlay));
            });
        });
    });
}

void AppModel::showCameraBackground(const Backdrop& backdrop, std::optional<QImage> picture,
                                    std::optional<QImage> overlay) {
    Look& state = look();
    // This task is done, so the next change has nothing to cancel.
    state.task.reset();
    // A failed drawing replaces even an earlier good layer with the neutral one, and its playback
    // ends.
    if (!picture) {
        log.error("Hintergrund nicht gezeichnet, neutraler Verlauf");
        m_pipeline->setBackground(BackgroundLayer::placeholder());
        state.dropPlayer();
        return;
    }
    // Stays null for a background without videos, which later also clears the stored player.
    std::shared_ptr<VideoBackdropPlayer> player;
    if (hasVideos(backdrop)) {
        // Other edits of a video background keep the playback running.
        if (state.videoPlayer && state.videoPlayer->videos() == backdrop.videos &&
            !state.videoPlayer->isStopped()) {
            player = state.videoPlayer;
        } else {
            player = std::make_shared<VideoBackdropPlayer>(
                backdrop.videos,
                VideoBackdropPlayer::Options{.mainQueue = m_mainQueue.get(), .clock = m_clock});
            player->start();
        }
    }
    BackgroundLayer layer;
    layer.image = BackgroundLayer::imageOf(*picture);
    layer.ai = backdrop.isAIPicture();
    layer.video = player;
    if (overlay) layer.overlay = BackgroundLayer::imageOf(*overlay);
    layer.blur = backdrop.blur;
    // A fresh id for every layer, even when the same player is used again.
    layer.id = base::Uuid::random();
    // The new layer goes in before the old player stops, so the pipeline is not left with a layer
    // whose playback has just ended. A reused player is the same object and keeps running.
    m_pipeline->setBackground(std::move(layer));
    if (state.videoPlayer && state.videoPlayer != player) state.videoPlayer->stop();
    state.videoPlayer = player;
    const long videos = backdrop.fill.isVideo() ? static_cast<long>(backdrop.videos.size()) : 0;
    log.notice("Hintergrund hinter dem Kamerabild an, KI-Bild %{bool}d, Videos %ld",
               backdrop.isAIPicture(), videos);
}

// Draws a single picture apart from the camera's task: there is no pause and no token, so later
// changes do not cancel it. The callback runs on the main queue, with an empty value if the
// drawing failed, and not at all once the model is gone.
void AppModel::renderBackdropImage(const Backdrop& backdrop, std::optional<QImage> poster,
                                   std::function<void(std::optional<QImage>)> done) {
    QPointer<AppModel> self(this);
    base::MainQueue* main = m_mainQueue.get();
    Look& state = look();
    state.run([self, main, backdrop, poster = std::move(poster), done = std::move(done),
               draw = state.draw]() mutable {
        std::optional<QImage> picture = draw(backdrop, 1280, 720, false, poster);
        main->post([self, done = std::move(done), picture = std::move(picture)]() mutable {
            if (self && done) done(std::move(picture));
        });
    });
}

void AppModel::setzeRuhelage() {
    // No component sets a figure session, so there is no head pose to take.
    const bool gesetzt = false;
    log.info("Ruhelage gesetzt: %{bool}d", gesetzt);
}

}  // namespace tessora
