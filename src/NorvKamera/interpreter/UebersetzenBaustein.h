#pragma once
// A translation block: takes the recognition results of numbered sentences and answers with
// pieces as they become certain and one sentence end per sentence; it also translates a whole
// sentence apart from the stream, answering exactly once with the text or with none (failure,
// refusal or a missed host-clock deadline).
// Thread: nimm on the direction's control queue; answers on any thread, also at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/Erkennung.h"
#include "NorvKamera/interpreter/SatzErgebnis.h"
#include "NorvKamera/interpreter/UebersetztesStueck.h"

namespace tessora {

class UebersetzenBaustein : public Baustein {
public:
    using StueckMeldung = std::function<void(const UebersetztesStueck&)>;
    using SatzEndeMeldung = std::function<void(const SatzErgebnis&)>;
    using Antwort = std::function<void(std::optional<std::string>)>;

    StueckMeldung onStueck() const;
    void setOnStueck(StueckMeldung meldung);
    SatzEndeMeldung onSatzEnde() const;
    void setOnSatzEnde(SatzEndeMeldung meldung);

    virtual void nimm(const Erkennung& erkennung, std::int64_t satz) = 0;
    virtual void uebersetzeSatz(const std::string& text, double frist, Antwort antwort) = 0;

protected:
    UebersetzenBaustein(std::string name, std::string kennung)
        : Baustein(std::move(name), Stufe::uebersetzen, std::move(kennung)) {}

    // Hand a piece or a sentence end to its callback, outside the block's locks.
    void meldeStueck(const UebersetztesStueck& stueck) const;
    void meldeSatzEnde(const SatzErgebnis& ergebnis) const;

private:
    mutable std::mutex sperre;
    StueckMeldung m_onStueck;
    SatzEndeMeldung m_onSatzEnde;
};

}  // namespace tessora
