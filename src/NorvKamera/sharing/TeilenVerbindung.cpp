#include "NorvKamera/sharing/TeilenVerbindung.h"

#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/Log.h"
#include "base/UserDefaults.h"

#ifndef TESSORA_TEILEN_BASIS
#error "the build sets TESSORA_TEILEN_BASIS"
#endif

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};
constexpr std::string_view relayKey = "TeilenRelay";

// A plain-text relay may only be this machine, where the token does not cross a network.
bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::string eingebauteBasis() { return TESSORA_TEILEN_BASIS; }

std::string standardBasis(const base::UserDefaults& defaults) {
    if (!defaults.kind(relayKey)) return eingebauteBasis();
    const auto text = defaults.text(relayKey);
    if (text && text->empty()) return eingebauteBasis();

    QUrl url;
    if (text) url = QUrl(QString::fromStdString(*text), QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool usable = url.isValid() && !url.host().isEmpty() &&
                        (scheme == QLatin1String("https") ||
                         (scheme == QLatin1String("http") && isLoopback(url.host())));
    if (usable) return url.toString(QUrl::FullyEncoded).toStdString();
    // The scheme alone: the rest of the address may carry credentials.
    log.notice("TeilenRelay nicht übernommen: %{public}s", scheme);
    return eingebauteBasis();
}

}  // namespace tessora
