#pragma once
// The transcript controller: decides whether the meeting transcript runs, along with the
// interpreter or on its own, and publishes that as `lage`. The application model owns one and
// hands its writer (verteiler) to the interpreter controller.
// Least layer until the transcript issue: lage stays aus, aktualisiere, starte and stoppe do
// nothing (the first aktualisiere or starte logs once that transcripts are not available yet),
// quittiereFehler answers false, and the writer does nothing but name the transcript folder.
// Thread: main.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

namespace tessora {

class MicrophonePipeline;
class TranskriptVerteiler;
class ZudadavizerSteuerung;
struct TranskriptEinstellungen;

class TranskriptSteuerung final : public QObject {
    Q_OBJECT

public:
    struct Lage {
        enum class Art { aus, laeuft, fehler };
        Art art = Art::aus;
        // laeuft: since when (seconds of the wall clock).
        double seit = 0;
        // laeuft: fed by the running interpreter.
        bool mitZudadavizer = false;
        // fehler: the text shown.
        std::string text{};

        bool operator==(const Lage&) const = default;
    };

    explicit TranskriptSteuerung(QObject* parent = nullptr);
    ~TranskriptSteuerung() override;

    const Lage& lage() const { return m_lage; }
    std::shared_ptr<TranskriptVerteiler> verteiler() const { return m_verteiler; }

    void aktualisiere(const TranskriptEinstellungen& einstellungen,
                      ZudadavizerSteuerung& zudadavizer, const std::vector<std::string>& programme,
                      MicrophonePipeline& mikrofon);
    // `bestaetigt`: when the user consented (seconds of the wall clock).
    void starte(const TranskriptEinstellungen& einstellungen, double bestaetigt,
                const std::filesystem::path& ordner, ZudadavizerSteuerung& zudadavizer,
                const std::vector<std::string>& programme, MicrophonePipeline& mikrofon);
    void stoppe(MicrophonePipeline& mikrofon);
    // Turns fehler into aus; whether a transcript runs.
    bool quittiereFehler();

Q_SIGNALS:
    void lageChanged();

private:
    void meldeEinmal();

    Lage m_lage;
    std::shared_ptr<TranskriptVerteiler> m_verteiler;
    bool m_gemeldet = false;
};

}  // namespace tessora
