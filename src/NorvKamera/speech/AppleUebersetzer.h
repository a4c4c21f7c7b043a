#pragma once
// The translation block on the system's translation service, for one language pair. Finished
// recognitions (through nimm) and whole sentences (through uebersetzeSatz) become jobs in two
// queues; the block's start task checks the pair, opens a session, warms it up, reports bereit
// and then serves the jobs one at a time, finished recognitions first. Partial recognitions are
// ignored. A failure of a single translation is not reported: a sentence end with an empty
// translation, or an answer with nothing.
// Thread: nimm and uebersetzeSatz from any thread, never waiting for a translation; onStueck,
// onSatzEnde and the answers run on the start task's thread without a lock, except the answers
// that stoppe (or a stopped block) gives, which run on the caller's thread. Made only through
// erstelle (held by std::shared_ptr).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "NorvKamera/interpreter/Erkennung.h"
#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "NorvKamera/speech/AppleBaustein.h"

namespace tessora {

namespace base {
class Clock;
}
class Uebersetzungsdienst;
class Uebersetzungssitzung;

class AppleUebersetzer final : public AppleBaustein<UebersetzenBaustein> {
public:
    // One job of the work loop.
    struct Auftrag {
        enum class Art { satzEnde, ganz };
        Art art = Art::satzEnde;
        // satzEnde: the finished recognition and its sentence number.
        Erkennung erkennung;
        std::int64_t satz = 0;
        // ganz: the text, the deadline in host monotonic seconds and the answer.
        std::string text;
        double frist = 0;
        Antwort antwort;
    };

    // quelleLocale and zielLocale are the configured locales, or the language codes. `uhr` (the
    // system clock when null) must outlive the block.
    static std::shared_ptr<AppleUebersetzer> erstelle(std::string name, std::string quelle,
                                                      std::string ziel, std::string quelleLocale,
                                                      std::string zielLocale, std::string kennung,
                                                      std::shared_ptr<Uebersetzungsdienst> dienst,
                                                      const base::Clock* uhr = nullptr);
    ~AppleUebersetzer() override;

    const std::string& quelle() const { return m_quelle; }
    const std::string& ziel() const { return m_ziel; }
    const std::string& quelleLocale() const { return m_quelleLocale; }
    const std::string& zielLocale() const { return m_zielLocale; }

    // Starts the start task; a stopped block starts nothing.
    base::Expected<void, ZudadavizerFehler> starte() override;
    // A final recognition with words becomes a job while the block runs; anything else is
    // dropped.
    void nimm(const Erkennung& erkennung, std::int64_t satz) override;
    // Queued while the block runs; after stoppe answered with nothing at once.
    void uebersetzeSatz(const std::string& text, double frist, Antwort antwort) override;
    // gestoppt, then: queues emptied, waiting whole sentences answered with nothing, the work
    // loop ends after the job it serves.
    void stoppe() override;

    // The translation's target words with the arrival of the source words spread over them: for
    // word k of m the eu of source word ceil(n × k ÷ m). Empty without target or source words.
    static std::vector<double> verteileAnkunft(const std::vector<ErkanntesWort>& quellWoerter,
                                               std::size_t zielWoerter);

private:
    struct Schlange;

    AppleUebersetzer(std::string name, std::string quelle, std::string ziel,
                     std::string quelleLocale, std::string zielLocale, std::string kennung,
                     std::shared_ptr<Uebersetzungsdienst> dienst, const base::Clock& uhr);

    // The start task: pair check, session, warm-up, readiness, then the work loop until the
    // bell ends or the block is gone.
    static void startAufgabe(const std::weak_ptr<AppleUebersetzer>& schwach,
                             const std::shared_ptr<Schlange>& schlange,
                             const base::CancelToken& abbruch);
    void bediene(Uebersetzungssitzung& sitzung, Auftrag& auftrag);

    const std::string m_quelle;
    const std::string m_ziel;
    const std::string m_quelleLocale;
    const std::string m_zielLocale;
    const std::shared_ptr<Uebersetzungsdienst> m_dienst;
    const base::Clock& m_uhr;
    // Queues, laeuft and the bell; shared with the work loop, which holds the block only weakly.
    const std::shared_ptr<Schlange> m_schlange;
};

}  // namespace tessora
