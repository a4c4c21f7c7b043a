/*
 * Runs a request from source ids to target ids, taking the best-scoring token at each step. The
 * encoder output passes through beginne into the decoder's state; after that each step feeds the
 * token chosen by the one before, beginning with the start id. Prefix tokens take the place of the
 * choice, and the callback sees a token before the end check does.
 */
#include "inference/seq2seq/GierigeSuche.h"

#include <cmath>

namespace tessora::seq2seq {

std::uint32_t besteId(std::span<const float> logits, std::uint32_t gesperrt) {
    std::uint32_t beste = 0;
    // Needed because scores may all be negative: for {-3, -1, -2} a comparison with the initial 0
    // would never accept one, whereas this returns 1.
    bool gefunden = false;
    float hoechster = 0;
    for (std::uint32_t id = 0; id < logits.size(); ++id) {
        const float wert = logits[id];
        if (id == gesperrt || std::isnan(wert)) {
            continue;
        }
        if (!gefunden || wert > hoechster) {
            beste = id;
            hoechster = wert;
            gefunden = true;
        }
    }
    return beste;
}

std::vector<std::uint32_t> GierigeSuche::operator()(const Modell& modell,
                                                    const std::vector<std::uint32_t>& quelle,
                                                    const std::vector<std::uint32_t>& praefix,
                                                    const Optionen& optionen,
                                                    const Rueckruf& rueckruf,
                                                    Rechenkontext& kontext) const {
    const Decoder& decoder = modell.decoder();
    Puffer puffer;
    std::vector<float> encoderAusgabe;
    modell.encoder()(quelle, encoderAusgabe, puffer, kontext);

    DecodierZustand zustand;
    decoder.beginne(encoderAusgabe, quelle.size(), zustand, kontext);
    // The steps read only what beginne stored in zustand, so the encoder output is no longer
    // needed.
    encoderAusgabe = {};

    std::vector<std::uint32_t> ids;
    std::uint32_t eingabe = modell.startId();
    for (std::size_t schritt = 0; schritt < optionen.maxLaenge; ++schritt) {
        if (zustand.position >= decoder.positionen()) {
            break;
        }
        const bool erzwungen = schritt < praefix.size();
        // a forced token needs only the caches filled, not the scores
        decoder.schritt(eingabe, zustand, !erzwungen, kontext);
        std::uint32_t id;
        if (erzwungen) {
            id = praefix[schritt];
        } else {
            // Steps include the prefix: with minLaenge 3 and two prefix tokens, the end token is
            // barred only at step 2.
            const bool endeGesperrt = schritt < optionen.minLaenge;
            id = besteId(zustand.logits, endeGesperrt ? modell.endId() : kKeineSperre);
        }
        // The callback is told of the end token too, although it is not added to ids.
        const bool anhalten = rueckruf && rueckruf(schritt, id);
        if (id == modell.endId()) {
            break;
        }
        // Added before the callback's wish to stop is honoured, so the token it stopped at is part
        // of the result.
        ids.push_back(id);
        if (anhalten) {
            break;
        }
        eingabe = id;
    }
    return ids;
}

}  // namespace tessora::seq2seq
