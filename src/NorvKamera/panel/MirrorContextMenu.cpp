/*
 * Builds the mirror's context menu as plain data and carries out what its items ask for. The menu
 * gives items an action string, and trigger() later builds the same strings again to find the
 * match, so only text passes between the two. Background changes copy the profile or backdrop,
 * alter the copy and hand it back to the model. Picking files suspends a coroutine and probing
 * videos moves to a serial queue, so both paths hold the model through a QPointer and test it
 * before writing.
 */
#include "NorvKamera/panel/MirrorContextMenu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QVariantMap>

#include "NorvKamera/backgrounds/AwaySign.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/panel/PanelShared.h"
#include "NorvKamera/settings-ui/SettingsTab.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"
#include "base/UniqueFd.h"
#include "base/Uuid.h"
#include "platform/ui/FilePicker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tessora {
namespace {

constexpr const char* probeLabel = "software.ombrelon.tessora.videoprobe";
constexpr const char* pictureFolder = "Hintergründe";
constexpr int pictureLargestEdge = 1920;

// MirrorContextMenu is no QObject and has no tr() of its own, so the context is named here.
// Without a matching translation Qt returns the text itself, which makes the German literals the
// fallback.
QString tr(const char* text) { return QCoreApplication::translate("MirrorContextMenu", text); }

// The number is the enumerator's value. Reordering Kind changes the text, which does no harm as
// long as the menu and trigger() both get it from this function.
QString kindAction(Backdrop::Kind kind) {
    return QStringLiteral("kind:%1").arg(static_cast<int>(kind));
}

QString tabAction(SettingsTab tab) {
    return QStringLiteral("tab:") + QString::fromUtf8(name(tab).data(),
                                                      static_cast<qsizetype>(name(tab).size()));
}

// With no default case, a compiler that checks enum switches can point at a tab added later. The
// return after the switch covers a value outside the enumerators.
const char* tabSymbol(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return "gearshape";
    case SettingsTab::image: return "camera";
    case SettingsTab::background: return "person.and.background.dotted";
    case SettingsTab::sound: return "waveform";
    case SettingsTab::zudadavizer: return "character.bubble";
    case SettingsTab::transkript: return "text.bubble";
    case SettingsTab::privacy: return "eye.slash";
    case SettingsTab::profiles: return "person.crop.rectangle.stack";
    }
    return "gearshape";
}

// The tab is set first, so the settings are already on it when they open.
void showTab(AppModel& model, SettingsTab tab) {
    model.setSettingsTab(tab);
    model.openSettings();
}

// Reads the profile at the time of the call instead of taking one from the caller: it runs after
// setBackdrop(), and an older copy would write the earlier backdrop back.
void switchBackgroundOn(AppModel& model) {
    Profile profile = model.activeProfile();
    profile.backgroundOn = true;
    model.setActiveProfile(std::move(profile));
}

// Calls itself for the children, so a submenu becomes a nested list and an entry without children
// gets an empty one.
QVariantMap entryValue(const MirrorContextMenu::Entry& entry) {
    // Indexed by the value of Entry::Kind, so the names must keep the order in which the
    // enumerators are declared.
    static const char* const kinds[] = {"header", "item", "separator", "submenu"};
    QVariantList children;
    for (const auto& child : entry.entries) children.push_back(entryValue(child));
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[static_cast<int>(entry.kind)])},
            {QStringLiteral("title"), entry.title},
            {QStringLiteral("checked"), entry.checked},
            {QStringLiteral("symbol"), entry.symbol},
            {QStringLiteral("action"), entry.action},
            {QStringLiteral("objectName"), entry.objectName},
            {QStringLiteral("entries"), children}};
}

// The name filter of a picker: "<label> (*.a *.b …)" over the globs of the MIME types.
QStringList nameFilter(const QString& label, const QList<QMimeType>& types) {
    // Different types can share a glob; each is listed once, in the order first met.
    QStringList globs;
    for (const QMimeType& type : types) {
        for (const QString& glob : type.globPatterns())
            if (!globs.contains(glob)) globs.push_back(glob);
    }
    // The label "Videos" with the globs *.mp4 and *.mkv gives the single filter "Videos (*.mp4
    // *.mkv)".
    return {QStringLiteral("%1 (%2)").arg(label, globs.join(QLatin1Char(' ')))};
}

// avformat_close_input() takes the pointer's address and sets it to null. Here that is the
// by-value parameter, so the unique_ptr's own pointer is not touched.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

}  // namespace

// The profile keeps its fill while the background is off, so the fill alone does not decide the
// check mark: when off, only "Aus" is checked, and otherwise the entry of the fill's kind.
std::vector<MirrorContextMenu::Entry> MirrorContextMenu::menu(const AppModel& model) {
    const Profile profile = model.activeProfile();
    const bool on = profile.backgroundOn;
    const Backdrop::Kind fill = profile.backdrop.fill.kind();
    using Kind = Entry::Kind;
    std::vector<Entry> entries;
    entries.push_back({.kind = Kind::header, .title = tr("Hintergrund"),
                       .objectName = QStringLiteral("menuHeader")});
    entries.push_back({.title = tr("Aus"), .checked = !on, .action = QStringLiteral("off"),
                       .objectName = QStringLiteral("menuAus")});
    const Backdrop::Kind kinds[] = {Backdrop::Kind::gradient, Backdrop::Kind::color,
                                    Backdrop::Kind::image, Backdrop::Kind::video};
    // Looked up by the enumerator's value, not by the place in kinds, so the order here must
    // follow the declaration of Backdrop::Kind.
    const char* const kindNames[] = {"menuVerlauf", "menuFarbe", "menuEigenesBild", "menuVideo"};
    for (const Backdrop::Kind kind : kinds) {
        entries.push_back({.title = kindTitle(kind),
                           .checked = on && fill == kind,
                           .action = kindAction(kind),
                           .objectName = QString::fromLatin1(kindNames[static_cast<int>(kind)])});
    }
    entries.push_back({.kind = Kind::separator});
    entries.push_back({.title = tr("Videos hinzufügen …"), .action = QStringLiteral("pick:video"),
                       .objectName = QStringLiteral("menuVideosHinzufuegen")});
    entries.push_back({.title = tr("Bild wählen …"), .action = QStringLiteral("pick:image"),
                       .objectName = QStringLiteral("menuBildWaehlen")});
    entries.push_back({.title = tr("Hintergrund bearbeiten …"), .action = QStringLiteral("edit"),
                       .objectName = QStringLiteral("menuHintergrundBearbeiten")});
    entries.push_back({.kind = Kind::separator});
    Entry settings{.kind = Kind::submenu, .title = tr("Einstellungen"),
                   .objectName = QStringLiteral("menuEinstellungen")};
    for (const SettingsTab tab : allSettingsTabs) {
        // mid(4) cuts off the four characters of "tab:", so the action "tab:x" gives the object
        // name "menuTab_x".
        settings.entries.push_back({.title = title(tab),
                                    .symbol = QString::fromLatin1(tabSymbol(tab)),
                                    .action = tabAction(tab),
                                    .objectName = QStringLiteral("menuTab_") + tabAction(tab).mid(4)});
    }
    entries.push_back(std::move(settings));
    return entries;
}

QVariantList MirrorContextMenu::menuValue(const AppModel& model) {
    QVariantList list;
    for (const Entry& entry : menu(model)) list.push_back(entryValue(entry));
    return list;
}

// Fixed words are compared whole. For the two prefixed families nothing is parsed: the string of
// each candidate is built again and compared, so an unknown tail after "kind:" or "tab:" matches
// none and has no effect.
void MirrorContextMenu::trigger(AppModel& model, const QString& action) {
    if (action == QLatin1String("off")) {
        switchBackgroundOff(model);
    } else if (action == QLatin1String("pick:video")) {
        openBackgroundPicker(Backdrop::Kind::video, model);
    } else if (action == QLatin1String("pick:image")) {
        openBackgroundPicker(Backdrop::Kind::image, model);
    } else if (action == QLatin1String("edit")) {
        showTab(model, SettingsTab::background);
    } else if (action.startsWith(QLatin1String("kind:"))) {
        for (const Backdrop::Kind kind : Backdrop::allKinds) {
            if (action == kindAction(kind)) chooseBackgroundKind(kind, model);
        }
    } else if (action.startsWith(QLatin1String("tab:"))) {
        for (const SettingsTab tab : allSettingsTabs) {
            if (action == tabAction(tab)) showTab(model, tab);
        }
    }
}

// Clears the flag alone. The backdrop stays in the profile, so choosing the same kind later only
// has to switch it on again.
void MirrorContextMenu::switchBackgroundOff(AppModel& model) {
    Profile profile = model.activeProfile();
    profile.backgroundOn = false;
    model.setActiveProfile(std::move(profile));
}

// Three outcomes: a kind that lacks its file opens the picker and leaves the backdrop as it is; a
// kind other than the shown one gets a new fill; the shown kind keeps its fill. In the last two
// the background is also switched on.
void MirrorContextMenu::chooseBackgroundKind(Backdrop::Kind kind, AppModel& model) {
    const Backdrop current = model.activeProfile().backdrop;
    const Backdrop::Kind shown = current.fill.kind();
    // When a picture is already the fill, keptImage may be empty and there is still nothing to
    // pick, hence the test of the shown kind.
    if (kind == Backdrop::Kind::image && shown != Backdrop::Kind::image && !current.keptImage) {
        openBackgroundPicker(kind, model);
        return;
    }
    // Unlike for pictures, the shown kind does not matter here: a video fill with an empty list
    // also leads to the picker.
    if (kind == Backdrop::Kind::video && current.videos.empty()) {
        openBackgroundPicker(kind, model);
        return;
    }
    Backdrop next = current;
    if (kind != shown) {
        switch (kind) {
        case Backdrop::Kind::gradient:
            // front() needs a list with at least one entry, here and for the colours below.
            next.setFill(Backdrop::verlaeufe().front().fill);
            break;
        case Backdrop::Kind::color:
            next.setFill(AwaySign::farbAuswahl().front().fill);
            break;
        case Backdrop::Kind::image:
            // The dereference relies on the first check above: the shown kind is not image here,
            // so an empty keptImage would already have led to the picker. The name moves into the
            // fill and is then cleared, so it is not held twice.
            next.fill = Backdrop::Fill::image(*current.keptImage);
            next.keptImage.reset();
            break;
        case Backdrop::Kind::video:
            // A picture is kept so that it can come back; a gradient or colour is not.
            if (const std::string* picture = current.fill.imageName()) next.keptImage = *picture;
            next.fill = Backdrop::Fill::video();
            break;
        }
    }
    // Choosing the shown kind leaves next equal to current, and the model is spared a write that
    // changes nothing.
    if (next != current) model.setBackdrop(next);
    switchBackgroundOn(model);
}

void MirrorContextMenu::openBackgroundPicker(Backdrop::Kind kind, AppModel& model) {
    showTab(model, SettingsTab::background);
    // Gradients and colours have no file to pick, so for them the call ends with the tab on show.
    if (kind != Backdrop::Kind::image && kind != Backdrop::Kind::video) return;
    // The settings window comes up before the dialog blocks the panel's input.
    model.mainQueue().post([weak = QPointer<AppModel>(&model), kind] {
        if (!weak || !weak->filePicker()) return;
        platform::FilePicker& picker = *weak->filePicker();
        // Dropping the returned task does not stop it: a QCoro task starts at once and runs on
        // without its handle, so this turn of the queue does not wait for the dialog.
        if (kind == Backdrop::Kind::image) {
            (void)chooseBackgroundImage(true, *weak, picker);
            return;
        }
        // The lambda captures nothing and gets its values as parameters. Captures would live in
        // the temporary lambda object, which is gone at the end of this statement, while
        // parameters are kept in the coroutine's frame across the co_await.
        [](QPointer<AppModel> model, platform::FilePicker& picker) -> QCoro::Task<void> {
            const QStringList paths = co_await pickBackgroundFiles(Backdrop::Kind::video, picker);
            if (model && !paths.isEmpty()) addBackgroundVideos(*model, paths, true);
        }(weak, picker);
    });
}

// The filters come from different sources: for videos the MIME database, for pictures the formats
// Qt's image readers support. A video type offered here need not have a decoder in FFmpeg, which
// is why picked videos are probed afterwards.
QCoro::Task<QStringList> MirrorContextMenu::pickBackgroundFiles(Backdrop::Kind kind,
                                                                platform::FilePicker& picker) {
    QMimeDatabase types;
    if (kind == Backdrop::Kind::video) {
        QList<QMimeType> videos;
        for (const QMimeType& type : types.allMimeTypes())
            if (type.name().startsWith(QLatin1String("video/"))) videos.push_back(type);
        co_return co_await picker.open(tr("Videos für den Hintergrund"),
                                       nameFilter(tr("Videos"), videos), true);
    }
    QList<QMimeType> pictures;
    for (const QByteArray& name : QImageReader::supportedMimeTypes()) {
        // A name the database does not know gives an invalid type, which has no globs to add to
        // the filter.
        const QMimeType type = types.mimeTypeForName(QString::fromLatin1(name));
        if (type.isValid()) pictures.push_back(type);
    }
    co_return co_await picker.open(tr("Bild für den Hintergrund"),
                                   nameFilter(tr("Bilder"), pictures), false);
}

QCoro::Task<void> MirrorContextMenu::chooseBackgroundImage(bool switchOn, AppModel& model,
                                                           platform::FilePicker& picker) {
    // The model can be destroyed while the dialog is open, so after the co_await only this pointer
    // is used and no longer the reference.
    QPointer<AppModel> weak(&model);
    const QStringList paths = co_await pickBackgroundFiles(Backdrop::Kind::image, picker);
    if (!weak || paths.isEmpty()) co_return;
    const auto imported = importPicture(paths.front().toStdString(),
                                        applicationSupportURL(pictureFolder), pictureLargestEdge,
                                        PictureFormat::jpeg);
    // A failed import changes only the error text; the fill and the on/off switch stay as they
    // were.
    if (!imported) {
        weak->setBackdropImportError(tr("Das Bild ließ sich nicht öffnen.").toStdString());
        co_return;
    }
    // Read after the dialog and the import, so changes made to the backdrop in the meantime are
    // kept.
    Backdrop backdrop = weak->activeProfile().backdrop;
    backdrop.fill = Backdrop::Fill::image(*imported);
    // keptImage remembers a picture while a video is the fill. With a new picture as the fill, the
    // remembered one is out of date.
    backdrop.keptImage.reset();
    weak->setBackdrop(backdrop);
    weak->setBackdropImportError(std::nullopt);
    if (switchOn) switchBackgroundOn(*weak);
}

void MirrorContextMenu::addBackgroundVideos(AppModel& model, QStringList paths, bool switchOn,
                                            std::function<void()> done) {
    // The queue belongs to this one call. The shared pointer captured by the block, and again by
    // the callback, keeps it alive after the function has returned.
    auto queue = std::make_shared<base::SerialQueue>(probeLabel);
    // The block is mutable so that its captures can be moved on to the callback; in a const one
    // std::move would only copy. The weak pointer is just carried through the worker and tested on
    // the main thread.
    queue->post([queue, paths = std::move(paths), weak = QPointer<AppModel>(&model), switchOn,
                 done = std::move(done)]() mutable {
        // Filled in the order of paths, so playable[i] is the answer for paths[i] in the callback.
        std::vector<bool> playable;
        for (const QString& path : paths) playable.push_back(isPlayableVideo(path.toStdString()));
        // Back on the main thread, where the profile is read again: changes made meanwhile stay.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [queue, paths = std::move(paths), playable = std::move(playable), weak, switchOn,
             done = std::move(done)] {
                if (weak) {
                    std::vector<Backdrop::Video> accepted;
                    for (qsizetype i = 0; i < paths.size(); ++i) {
                        if (playable[static_cast<std::size_t>(i)])
                            accepted.push_back({base::Uuid::random(), paths[i].toStdString(), {}});
                    }
                    // With three files and one refused, 2 < 3 sets the error and the other two are
                    // still added. With all three accepted, 3 < 3 is false and an earlier error is
                    // cleared.
                    const bool failed = accepted.size() < static_cast<std::size_t>(paths.size());
                    weak->setBackdropVideoError(
                        failed ? std::optional(tr("Nicht jedes Video ließ sich abspielen.")
                                                   .toStdString())
                               : std::nullopt);
                    if (!accepted.empty()) {
                        Backdrop backdrop = weak->activeProfile().backdrop;
                        // New videos go after the existing ones, and a file picked a second time
                        // becomes a further entry with its own id.
                        backdrop.videos.insert(backdrop.videos.end(), accepted.begin(),
                                               accepted.end());
                        // The picture about to be replaced is remembered, as in
                        // chooseBackgroundKind(). If the fill is no picture, an earlier keptImage
                        // stays.
                        if (const std::string* picture = backdrop.fill.imageName())
                            backdrop.keptImage = *picture;
                        backdrop.fill = Backdrop::Fill::video();
                        weak->setBackdrop(backdrop);
                        if (switchOn) switchBackgroundOn(*weak);
                    }
                }
                // The default is an empty std::function, and calling that would throw.
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

bool MirrorContextMenu::isPlayableVideo(const std::filesystem::path& file) {
    // Only a regular file is opened: opening a FIFO blocks, a device may act on its own. The
    // open file is checked again, so that one swapped in after the first look is never read.
    struct stat named {};
    if (::stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    // O_NONBLOCK keeps open() from waiting if the name has become a FIFO since the first check,
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // FFmpeg gets a path to the open descriptor instead of the file's name, so it reads the file
    // just checked even if the name points elsewhere by now. The descriptor must stay open until
    // then.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input() frees the context itself, so the closer takes over only
    // after success.
    if (avformat_open_input(&context, opened.c_str(), nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVFormatContext, FormatContextCloser> input(context);
    // Some formats describe their streams only in the packets; this reads ahead so that codecpar
    // is filled in before the loop looks at it.
    if (avformat_find_stream_info(context, nullptr) < 0) return false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // A cover picture in an audio file is no video.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
            continue;
        // One stream with a decoder is enough; a codec that the linked FFmpeg cannot decode only
        // moves the loop on to the next stream.
        if (avcodec_find_decoder(stream->codecpar->codec_id) != nullptr) return true;
    }
    return false;
}

}  // namespace tessora
