#pragma once
// The relay socket over Qt WebSockets. Every socket lives on one process-wide thread,
// "software.ombrelon.tessora.teilen.netz"; calls cross over queued, events go to the owner's
// scheduler. Incoming frames and messages above 64 KiB (or the owner's own bound) are dropped
// by the socket and reported as zuGross; only a Close frame the relay sent carries its code. Errors are our own kinds,
// never Qt's strings, so no address or token reaches a log. A QCoreApplication must exist.

#include <QtGlobal>

#include <filesystem>
#include <memory>

#include "NorvKamera/sharing/RelaisSocket.h"

namespace tessora {

class QtRelaisSocket final : public RelaisSocket {
public:
    static constexpr int groessteNachricht = 65536;
    // The host's bound: a listener's oversized frame still arrives, so that the host can refuse
    // that listener instead of losing the connection all its listeners share.
    static constexpr int anbieterPuffer = 1 << 20;
    static constexpr int oeffnenZeit_ms = 15000;

    struct Optionen {
        // Trust only this CA file for wss (tools and tests); empty: the system's CAs.
        std::filesystem::path caDatei{};
        // Incoming messages above this end the connection.
        qint64 groessteNachricht = QtRelaisSocket::groessteNachricht;
    };

    static RelaisSocketFabrik fabrik();
    static RelaisSocketFabrik fabrik(Optionen optionen);

    QtRelaisSocket(base::Scheduler& scheduler, Ereignisse ereignisse, Optionen optionen);
    ~QtRelaisSocket() override;

    void oeffnen(const std::string& url) override;
    void sendeText(const std::string& text) override;
    void sendeDaten(const base::Bytes& daten, std::function<void(bool ok)> fertig) override;
    void schliessen(int code) override;
    void abbrechen() override;

    struct Kern;

private:
    std::shared_ptr<Kern> m_kern;
};

}  // namespace tessora
