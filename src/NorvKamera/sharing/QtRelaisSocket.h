#pragma once
// The relay socket over Qt WebSockets. Every socket lives on one process-wide thread,
// "software.ombrelon.tessora.teilen.netz"; calls cross over queued, events go to the owner's
// scheduler. Incoming frames and messages above 64 KiB are dropped by the socket and reported
// as zuGross; only a Close frame the relay sent carries its code. Errors are our own kinds,
// never Qt's strings, so no address or token reaches a log. A QCoreApplication must exist.

#include <filesystem>
#include <memory>

#include "NorvKamera/sharing/RelaisSocket.h"

namespace tessora {

class QtRelaisSocket final : public RelaisSocket {
public:
    struct Optionen {
        // Trust only this CA file for wss (tools and tests); empty: the system's CAs.
        std::filesystem::path caDatei{};
    };

    static constexpr int groessteNachricht = 65536;
    static constexpr int oeffnenZeit_ms = 15000;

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
