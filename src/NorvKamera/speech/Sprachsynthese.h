#pragma once
// The speech synthesiser on libespeak-ng: the installed voices and the rendering of one text
// into 16-bit samples collected into a caller's Sammler. espeak-ng keeps global state, so one
// process-wide queue "software.ombrelon.tessora.espeak" owns the library: it is initialised
// there on first use and every call into it runs there. Texts are plain UTF-8, never markup or
// phonemes: they come from recognition and translation.
// Thread: any; stimmen/stimme/stimmeFuer wait for the queue, sprich only posts to it. Never
// call the waiting ones from the queue's own tasks (istQueue).

#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

namespace tessora {

class Sprachsynthese final {
public:
    struct Stimme {
        std::string kennung;  // espeak's identifier, with an optional variant: "gmw/en-US+klatt"
        std::string name;     // display name, "_" shown as a blank: "Spanish (Spain)"
        std::string sprache;  // the voice's first language: "es"

        friend bool operator==(const Stimme&, const Stimme&) = default;
    };

    // One utterance's samples, shared by the caller and the synthesis callback.
    struct Sammler {
        std::mutex sperre;
        std::vector<float> proben;  // mono, int16 × 2⁻¹⁵
        double hz = 0;              // 0 until the first samples
        double erster = -1;         // seconds from t0 to the first samples; -1 until then
        bool fertig = false;        // the synthesis returned
        bool aufgegeben = false;    // the caller stopped waiting: the synthesis is aborted
        double t0 = 0;              // host monotonic seconds the request began
        std::binary_semaphore ende{0};  // released once, when the synthesis returned
    };

    static Sprachsynthese& shared();

    // The usable voices, in espeak's order; with a language, the voices espeak lists for it.
    // MBROLA voices count only when their data is installed; variants are not voices.
    std::vector<Stimme> stimmen(const std::string& sprache = {});
    // The installed voice with that identifier; a "+variant" must name an installed variant.
    std::optional<Stimme> stimme(const std::string& kennung);
    // The system's voice for a language: the first usable one espeak lists for it.
    std::optional<Stimme> stimmeFuer(const std::string& sprache);

    // Queues the synthesis of `text` with the voice at `rate` (0…1, 0.5 normal) into
    // `sammler`; when it returns, `fertig` is set and `ende` released. Samples arriving after
    // the caller gave up abort the synthesis.
    void sprich(std::shared_ptr<Sammler> sammler, std::string text, std::string kennung,
                float rate);

    // Whether the caller runs on the synthesiser's queue.
    bool istQueue() const;

    // Words per minute for a rate 0…1: piecewise linear through 0 → 80, 0.5 → 175, 1 → 450,
    // clamped; a non-finite rate gives 175.
    static int wortrate(double rate);

private:
    Sprachsynthese();
    ~Sprachsynthese();

    struct Kern;
    std::unique_ptr<Kern> m_kern;
};

}  // namespace tessora
