#include "NorvKamera/sharing/TeilenCode.h"

#include <algorithm>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace tessora {

std::optional<TeilenCode> TeilenCode::ausLink(std::string_view address) {
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("tessora") ||
        url.host() != QLatin1String("hoeren")) {
        return std::nullopt;
    }
    const QStringList codes = QUrlQuery(url).allQueryItemValues(QStringLiteral("code"));
    if (codes.size() != 1) return std::nullopt;
    const std::string ziffern = codes.front().toStdString();
    if (ziffern.size() != 6 ||
        !std::all_of(ziffern.begin(), ziffern.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return TeilenCode{ziffern};
}

}  // namespace tessora
