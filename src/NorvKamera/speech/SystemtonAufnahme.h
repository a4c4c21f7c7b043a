#pragma once
// The capture behind a system-audio tap: one PipeWire input stream on a thread loop of its own
// ("software.ombrelon.tessora.systemton.tap") that records the monitor of the tap's private
// sink and hands every buffer to the tap's Verarbeiter on the real-time thread. Tests script
// their own capture through the same interface.
// Thread: verbinde, warteAufFormat, setzeVerarbeiter, warteAufLauf and trenne on the caller's
// (the system-audio queue); the Verarbeiter runs on the capture's real-time thread. trenne
// returns only when no callback runs any more.

#include <cstdint>
#include <memory>
#include <string>

#include "base/Expected.h"
#include "NorvKamera/speech/SystemtonQuelle.h"

namespace tessora {

class SystemtonAufnahme {
public:
    // What the daemon negotiated.
    struct Format {
        std::uint32_t spaFormat = 0;  // SPA_AUDIO_FORMAT_*
        std::uint32_t bits = 0;       // bits per sample
        bool gleitkomma = false;      // floating point
        std::uint32_t rate = 0;
        std::uint32_t kanaele = 0;
    };

    virtual ~SystemtonAufnahme() = default;

    // Creates the stream and connects it to the sink named `senke` (node.name), asking for
    // interleaved 32-bit float, 2 channels, 48 kHz. 0, or a negative errno.
    virtual int verbinde(const std::string& senke) = 0;
    // Waits at most `sekunden` for the negotiated format: the format, or a negative errno
    // (-ETIMEDOUT when none came, the stream's error otherwise).
    virtual base::Expected<Format, int> warteAufFormat(double sekunden) = 0;
    // From now on every buffer goes to `verarbeiter` (null: dropped). The capture keeps it
    // alive until trenne.
    virtual void setzeVerarbeiter(std::shared_ptr<SystemtonQuelle::Verarbeiter> verarbeiter) = 0;
    // Waits at most `sekunden` until the stream is streaming. 0, or a negative errno.
    virtual int warteAufLauf(double sekunden) = 0;
    // Disconnects and destroys the stream; safe twice and before verbinde.
    virtual void trenne() = 0;

    // The PipeWire capture.
    static std::unique_ptr<SystemtonAufnahme> pipeWire();
};

}  // namespace tessora
