/*
 * Joins the documents folder and a translatable name, so the resulting path can differ with the
 * installed interface language.
 */
#include "NorvKamera/transcript/TranskriptOrdner.h"

#include <QCoreApplication>

#include "base/Paths.h"

namespace tessora {

std::filesystem::path transkriptOrdner() {
    return base::Paths::documents() /
           QCoreApplication::translate("TranskriptVerteiler", "Tessora Transkripte",
                                       "Ordner in Dokumente")
               .toStdString();
}

}  // namespace tessora
