/*
 * Reduces a suggested name to a single path component and joins it to a folder.
 */
#include "platform/ui/FilePicker.h"

#include <QDir>

namespace tessora::platform {

QString FilePicker::safeFileName(const QString& name) {
    QString safe = name;
    safe.replace(u'/', u'-');
    safe.replace(QChar(u'\0'), u'-');
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
        return QStringLiteral("Unbenannt");
    }
    return safe;
}

QString FilePicker::pathInFolder(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return {};
    // Folder /tmp/a and name ../b give /tmp/a/..-b: the slash is replaced before cleanPath
    // resolves any dots.
    return QDir::cleanPath(QDir(folder).absolutePath() + u'/' + safeFileName(name));
}

}  // namespace tessora::platform
