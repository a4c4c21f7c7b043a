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

void hauptschleife(Eingang& eingang, Dekodierer& dekodierer, Ausgabe& ausgabe,
                   const Optionen& optionen, const Takt& takt);

}  // namespace aurello
