#pragma once
// The one interface for open and save dialogs. Both are coroutines on the main thread: they give
// local paths, empty when the user cancels, and run no nested event loop. The app uses
// QuickFilePicker (Qt Quick's dialog in a modal window of its own); tests and shot answer with
// scripted paths (ScriptedFilePicker). A save never leaves the chosen folder: the name is made
// one file-name component first (safeFileName). The caller owns the picker; it outlives its
// dialogs.

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace tessora::platform {

class FilePicker {
public:
    virtual ~FilePicker() = default;

    virtual QCoro::Task<QStringList> open(QString title, QStringList nameFilters,
                                          bool multiple) = 0;
    virtual QCoro::Task<QString> save(QString title, QString suggestedName,
                                      QStringList nameFilters) = 0;

    // One file-name component: "/" and NUL become "-"; "", "." and ".." become "Unbenannt".
    static QString safeFileName(const QString& name);
    // `name`, made safe, inside `folder` (both local; an empty folder gives an empty path).
    static QString pathInFolder(const QString& folder, const QString& name);

protected:
    FilePicker() = default;
    FilePicker(const FilePicker&) = delete;
    FilePicker& operator=(const FilePicker&) = delete;
};

}  // namespace tessora::platform
