#pragma once
// Watches the steps of one generation: skips the forced prefix tokens, re-decodes the prefix
// and everything generated after each step, and says when to stop: once more words than
// wanted have begun, after too many ids for them, or, with the loop guard, once the new words
// start to repeat. Lives for one erzeuge call; its steps run on the runtime's worker while the
// caller waits. An error inside a step is kept, stops decoding and is raised by wirfFehler.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "lingrel/Text.h"

namespace mt {

class Schrittwache {
public:
    // The plain text of a list of ids (the tokenizer's decode).
    using Dekodierer = std::function<U32(const std::vector<std::int32_t>&)>;

    // anzahl: new words wanted (0: a complete continuation); wiederholung: the repetition
    // limit of the loop check, which runs only without a wanted count and with the guard on.
    Schrittwache(Dekodierer dekodiere, std::vector<std::int32_t> praefixIds, Woerter praefix,
                 std::size_t anzahl, bool sperre, std::int32_t wiederholung);

    // One decoding step with its token id; true asks to stop.
    bool schritt(std::uint32_t id) noexcept;
    // Raises what a step caught, if anything.
    void wirfFehler() const;
    // The new words of the text left by the last step.
    Woerter woerter(bool satzendeWeg) const;

private:
    Dekodierer m_dekodiere;
    std::vector<std::int32_t> m_praefixIds;
    Woerter m_praefix;
    std::size_t m_anzahl;
    bool m_sperre;
    std::int32_t m_wiederholung;
    std::size_t m_n;  // code points of the decoded prefix

    bool m_halt = false;
    std::size_t m_praefixStelle = 0;
    std::vector<std::int32_t> m_erzeugt;
    U32 m_aktuell;
    std::size_t m_geprueft = 0;
    std::exception_ptr m_fehler;
};

}  // namespace mt
