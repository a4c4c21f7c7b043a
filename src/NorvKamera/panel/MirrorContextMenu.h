#pragma once
// The mirror's right-click menu for the background behind the person (off, the four kinds, add
// videos, pick a picture, the background settings, every settings tab), built anew for each open
// from the active profile, and the background-file operations the background editor uses too:
// picking files, importing a picture into "Hintergründe" and adding the playable ones of picked
// videos (probed with FFmpeg off the main thread; the files stay where they are).
// Thread: main; the probe on "software.ombrelon.tessora.videoprobe". Failures set the model's
// import or video error text.

#include <filesystem>
#include <functional>
#include <vector>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "NorvKamera/backgrounds/Backdrop.h"

namespace tessora {

namespace platform {
class FilePicker;
}

class AppModel;

struct MirrorContextMenu {
    MirrorContextMenu() = delete;

    struct Entry {
        enum class Kind { header, item, separator, submenu };
        Kind kind = Kind::item;
        QString title;
        bool checked = false;
        QString symbol;  // a SymbolMap name, or empty
        QString action;  // what trigger() runs; empty for headers, separators and submenus
        std::vector<Entry> entries;  // a submenu's
        QString objectName;
    };

    static std::vector<Entry> menu(const AppModel& model);
    // The menu as QML reads it: maps of kind, title, checked, symbol, action, objectName and
    // entries.
    static QVariantList menuValue(const AppModel& model);
    // Runs a menu item's action; an unknown one does nothing.
    static void trigger(AppModel& model, const QString& action);

    static void switchBackgroundOff(AppModel& model);
    static void chooseBackgroundKind(Backdrop::Kind kind, AppModel& model);
    // Brings up the settings on the background tab, then picks on the next main-queue turn.
    static void openBackgroundPicker(Backdrop::Kind kind, AppModel& model);

    // Pictures: one file of a type Qt reads; videos: any number of files of a video type.
    // Empty when cancelled.
    static QCoro::Task<QStringList> pickBackgroundFiles(Backdrop::Kind kind,
                                                        platform::FilePicker& picker);
    // Picks and imports one picture (longer side at most 1920, JPEG) and makes it the fill.
    static QCoro::Task<void> chooseBackgroundImage(bool switchOn, AppModel& model,
                                                   platform::FilePicker& picker);
    // Probes each file, then, back on the main thread, reads the profile again and appends the
    // playable ones as videos; `done` runs at the end (also when the model is gone).
    static void addBackgroundVideos(AppModel& model, QStringList paths, bool switchOn,
                                    std::function<void()> done = {});
    // A regular file (never a FIFO or a device, which could block) that FFmpeg opens and whose
    // video stream has a decoder.
    static bool isPlayableVideo(const std::filesystem::path& file);
};

}  // namespace tessora
