#pragma once
// The reservation inventory on pocketsphinx: reserving a locale loads one decoder of the
// installed model serving it into a process-wide store, so the program's recognisers of that
// locale start without loading the model (about 1.4 s and 100 MB each). At most five are held.
// A recogniser borrows the held idle decoder of its model (leihe) and hands it back when it is done
// (gibZurueck); the store keeps it while the locale is held and none is idle, else it is freed.
// Made by SprachReservierung::shared(). Thread: the tasks are called on `aufrufer` and end there; a
// load runs on the queue "software.ombrelon.tessora.sprachreservierung.laden". The store's
// functions are for any thread (one mutex). The inventory outlives its tasks.

#include <memory>

#include "NorvKamera/speech/PocketsphinxModelle.h"
#include "NorvKamera/speech/SprachReservierung.h"

struct ps_decoder_s;

namespace tessora {

namespace base {
class Executor;
}

class PocketsphinxVorrat final : public SprachVorrat {
public:
    static constexpr std::int64_t grenze = 5;

    explicit PocketsphinxVorrat(base::Executor& aufrufer,
                                PocketsphinxModelle& modelle = PocketsphinxModelle::shared());
    ~PocketsphinxVorrat() override;

    std::int64_t hoechstzahl() const override { return grenze; }
    // The held locales in reservation order, as the models name them ("en-US").
    QCoro::Task<std::vector<std::string>> reservierte() override;
    // "Sprachmodell <locale> nicht installiert (<status>)" without a complete model serving it,
    // the refusal when five are held, "Sprachmodell <locale> nicht ladbar" when pocketsphinx
    // refuses the model. A locale already held stays as it is.
    QCoro::Task<base::Expected<void, SprachFehler>> reserviere(std::string locale) override;
    QCoro::Task<bool> gibFrei(std::string locale) override;

    // The held idle decoder of this model, now the caller's; null when there is none.
    static ps_decoder_s* leihe(const PocketsphinxModelle::Modell& modell);
    // Takes a decoder of this model back while its locale is held and none is idle (true); false
    // leaves it to the caller to free.
    static bool gibZurueck(const PocketsphinxModelle::Modell& modell, ps_decoder_s* decoder);
    // Whether the store holds an idle decoder for the model's locale.
    static bool hatRuhenden(std::string_view locale);

private:
    base::Executor& m_aufrufer;
    PocketsphinxModelle& m_modelle;
    std::unique_ptr<base::SerialQueue> m_lader;
};

}  // namespace tessora
