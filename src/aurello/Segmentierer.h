#pragma once
// The decode schedule after the ready line: every "schritt" seconds of received audio the
// open segment is decoded again from its start with a fresh decoder state, its words checked
// against the voice decisions, and the segment goes on ("teil"), ends at a pause or is cut
// ("final"). At the end of input one last step, then "ende".
// Thread: aurello's task. Throws what a transcription throws; nothing of that step is written.

#include <functional>
#include <optional>
#include <vector>

#include "aurello/Ausgabe.h"
#include "aurello/Eingang.h"
#include "aurello/Erkennungspaket.h"
#include "aurello/Optionen.h"
#include "aurello/Woerter.h"

namespace aurello {

struct Dekodierung {
    std::optional<std::vector<TokenZeit>> tokens;
    double sekunden = 0;  // the transcription alone
};

// One decode with a fresh state: what the warm-up and every step run.
class Dekodierer {
public:
    Dekodierer(Erkennungspaket& paket, Erkenner& erkenner, std::string sprache,
               std::function<double()> uhr);

    Dekodierung dekodiereSegment(std::vector<float> samples);

private:
    Erkennungspaket& m_paket;
    Erkenner& m_erkenner;
    std::string m_sprache;
    std::function<double()> m_uhr;
};

// Host time and the wait between looks; tests pass simulated ones.
struct Takt {
    std::function<double()> uhr;
    std::function<void()> warte;
};
Takt echterTakt();

// What a step found, for its decision.
struct Schrittlage {
    double jetzt = 0;     // received audio, stream seconds
    double segStart = 0;  // start of the open segment
    bool zu = false;      // the input has ended
    std::vector<Wort> woerter;    // the segment's words that lie in voiced audio
    std::optional<double> pause;  // where the first long enough pause begins
    std::int64_t nochLaut = 0;    // voiced frames of the open segment
};

// "teil" or "final", how many of the words from the front go out (none: no line), and where
// the segment starts next (the loop never moves it back).
struct Entscheidung {
    const char* typ;
    std::size_t gewaehlt;
    double neuerStart;
};

// The segment goes on, ends at a pause, ends with the input, or is cut for its length.
// Pure; `maxSeg` is the segment length that forces a cut.
Entscheidung entscheide(const Schrittlage& lage, double maxSeg);

void hauptschleife(Eingang& eingang, Dekodierer& dekodierer, Ausgabe& ausgabe,
                   const Optionen& optionen, const Takt& takt);

}  // namespace aurello
