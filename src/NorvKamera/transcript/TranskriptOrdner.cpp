#include "NorvKamera/transcript/TranskriptOrdner.h"

#include <QStandardPaths>
#include <QString>

namespace tessora {

std::filesystem::path transkriptOrdner() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return std::filesystem::path(documents.toStdString()) / "Tessora";
}

}  // namespace tessora
