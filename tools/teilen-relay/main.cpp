// teilen-relay: a stand-in for the sharing service and its relay on 127.0.0.1, for the sharing
// tests and probes. Prints "teilen-relay: <base URL>" first, then one JSON line per event.
// Exit 1 when the port or the TLS certificate cannot be set up, 2 on a usage error.

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

#include "Relais.h"
#include "fake-http/TestCertificateAuthority.h"

namespace {

// Hands back the exit status, so a caller can print the usage and leave main in one return.
int nutzung() {
    std::fprintf(stderr,
                 "Aufruf: teilen-relay [--port N] [--token T] [--ablauf-s N] [--sitzung-s N] [--tls]"
                 " [--mitschnitt DATEI]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    teilenrelay::Einstellungen e;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Captures i by reference: taking a value moves the loop on, so the value is not read
        // again as an option. In `--port 8080 --tls`, i goes from 1 to 2 here and the loop then
        // goes on at 3.
        auto wert = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        bool ok = true;
        // Handled before wert() because it takes no value; further down it would swallow the next
        // argument.
        if (a == QLatin1String("--tls")) {
            e.tls = true;
            continue;
        }
        const auto w = wert();
        if (!w) return nutzung();
        if (a == QLatin1String("--port")) {
            e.port = static_cast<quint16>(w->toUInt(&ok));
        } else if (a == QLatin1String("--token")) {
            e.token = *w;
        } else if (a == QLatin1String("--ablauf-s")) {
            e.ablaufS = w->toInt(&ok);
        } else if (a == QLatin1String("--sitzung-s")) {
            e.sitzungS = w->toInt(&ok);
        } else if (a == QLatin1String("--mitschnitt")) {
            e.mitschnitt = *w;
        } else {
            return nutzung();
        }
        // ok turns false only in the number options, when the text does not parse as a number; the
        // text options leave it true.
        if (!ok) return nutzung();
    }
    // Declared outside the if because its CA path is still printed after the relay has started.
    std::optional<tessora::fakehttp::TestCertificateAuthority> ca;
    if (e.tls) {
        auto made = tessora::fakehttp::TestCertificateAuthority::create();
        if (!made) {
            std::fprintf(stderr, "teilen-relay: Zertifikat nicht erzeugt\n");
            return 1;
        }
        ca.emplace(std::move(*made));
        e.zertifikat = QString::fromStdString(ca->serverTls().certificateFile.string());
        e.schluessel = QString::fromStdString(ca->serverTls().keyFile.string());
    }
    // Built only now, since the certificate and key paths must already be in e.
    teilenrelay::Relais relais(e);
    if (!relais.starte()) {
        std::fprintf(stderr, "teilen-relay: Port oder Zertifikat nicht nutzbar\n");
        return 1;
    }
    std::printf("teilen-relay: %s\n", relais.basis().toUtf8().constData());
    if (ca) std::printf("ca %s\n", ca->caFile().string().c_str());
    // Stdout into a pipe is normally block-buffered, so without the flush a waiting test might not
    // see the base URL while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
