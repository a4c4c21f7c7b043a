/*
 * Connects the public Uebersetzer to a single worker. The constructor loads the model on the
 * calling thread and builds the Kern; uebersetzeAsync then only queues a job and returns its
 * future. On the worker, Kern::uebersetze turns texts into ids, limits the source, runs the greedy
 * search and maps the resulting ids back to texts. Because jobs run one after another, they can
 * share the pool, which takes only one parallel() caller at a time.
 */
#include "inference/seq2seq/Uebersetzer.h"

#include <algorithm>
#include <cblas.h>
#include <thread>

#include "base/SerialQueue.h"
#include "inference/seq2seq/GierigeSuche.h"
#include "inference/seq2seq/Modell.h"
#include "inference/seq2seq/Protokoll.h"

namespace tessora::seq2seq {

namespace {

constexpr int kHoechstensAutomatisch = 4;

int threadZahl(int gewuenscht) {
    if (gewuenscht < 0) {
        throw Fehler(FehlerArt::anfrage,
                     "threads ist " + std::to_string(gewuenscht) + ", erwartet 0 oder mehr");
    }
    if (gewuenscht > 0) {
        return gewuenscht;
    }
    const int kerne = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1; 8 cores give
    // 4. An explicit request above is not capped.
    return std::clamp(kerne, 1, kHoechstensAutomatisch);
}

}  // namespace

// Members are destroyed in reverse order, so the queue goes before the pool and the model that its
// jobs use; keep it declared last.
struct Uebersetzer::Kern {
    Kern(std::unique_ptr<const Modell> m, int t)
        : modell(std::move(m)), threads(t), pool(static_cast<std::size_t>(t)), warteschlange("seq2seq") {}

    Ergebnis uebersetze(const std::vector<std::string>& quelle,
                        const std::vector<std::string>& praefix, const Optionen& optionen,
                        const Rueckruf& rueckruf);

    std::unique_ptr<const Modell> modell;
    int threads;
    Rechenpool pool;                  // used only from the worker's jobs
    base::SerialQueue warteschlange;  // the single worker; stopped before the rest goes
};

Ergebnis Uebersetzer::Kern::uebersetze(const std::vector<std::string>& quelle,
                                       const std::vector<std::string>& praefix,
                                       const Optionen& optionen, const Rueckruf& rueckruf) {
    if (optionen.strahlBreite != 1) {
        throw Fehler(FehlerArt::anfrage, "Strahlbreite " + std::to_string(optionen.strahlBreite) +
                                             " wird nicht unterstützt, nur 1 (gierige Suche)");
    }
    std::vector<std::uint32_t> quellIds = modell->quellIds(quelle);
    if (quellIds.empty()) {
        throw Fehler(FehlerArt::anfrage, "Die Quelle ist leer");
    }
    // The encoder's position count limits the source even when maxEingabeLaenge is 0: with 512
    // positions, an option of 1024 still gives 512 and one of 100 gives 100.
    std::size_t grenze = modell->encoder().positionen();
    if (optionen.maxEingabeLaenge > 0) {
        grenze = std::min(grenze, optionen.maxEingabeLaenge);
    }
    if (quellIds.size() > grenze) {
        protokolliere(LogStufe::warnung, "Quelle von %zu auf %zu Token gekürzt", quellIds.size(),
                      grenze);
        // Keeps the front of the source and drops the ids past the limit. The count includes any
        // bos and eos that quellIds() added.
        quellIds.resize(grenze);
    }
    // one process-wide setting; set again in case another translator changed it
    if (openblas_get_num_threads() != threads) {
        openblas_set_num_threads(threads);
    }
    // New for each job, so the scratch buffer grows again from empty and its memory is released
    // when the job ends.
    Rechenkontext kontext{pool, {}};
    Ergebnis ergebnis;
    ergebnis.ids = GierigeSuche{}(*modell, quellIds, modell->zielIds(praefix), optionen, rueckruf,
                                  kontext);
    for (const auto id : ergebnis.ids) {
        ergebnis.tokens.push_back(modell->zielVokabular().text(id));
    }
    return ergebnis;
}

Uebersetzer::Uebersetzer(const std::filesystem::path& modellOrdner, LadeOptionen optionen) {
    // Comes before loading, so a negative thread count fails without the model being read.
    const int threads = threadZahl(optionen.threads);
    auto modell = Modell::lade(modellOrdner, optionen.rechentyp);
    openblas_set_num_threads(threads);
    protokolliere(LogStufe::info,
                  "Modell %s geladen: %zu+%zu Schichten, Breite %zu, Vokabular %zu/%zu, %d Threads",
                  modellOrdner.string(), modell->encoder().schichten(),
                  modell->decoder().schichten(), modell->encoder().breite(),
                  modell->quellVokabular().groesse(), modell->zielVokabular().groesse(), threads);
    // Built last: if loading throws, no helper threads or worker have been started.
    m_kern = std::make_unique<Kern>(std::move(modell), threads);
}

// Queued jobs hold a plain pointer to the Kern, so the worker has to finish while m_kern still
// exists.
Uebersetzer::~Uebersetzer() { m_kern->warteschlange.stop(); }

std::future<Ergebnis> Uebersetzer::uebersetzeAsync(std::vector<std::string> quelle,
                                                   std::vector<std::string> praefix,
                                                   Optionen optionen, Rueckruf rueckruf) {
    // A promise can only be moved; holding it through a shared_ptr keeps the lambda copyable.
    auto versprechen = std::make_shared<std::promise<Ergebnis>>();
    auto zukunft = versprechen->get_future();
    m_kern->warteschlange.post([kern = m_kern.get(), versprechen, quelle = std::move(quelle),
                                praefix = std::move(praefix), optionen,
                                rueckruf = std::move(rueckruf)] {
        try {
            versprechen->set_value(kern->uebersetze(quelle, praefix, optionen, rueckruf));
        } catch (...) {
            // Carries bad requests, search errors and exceptions from the callback to the future,
            // so they surface in the caller's get() and the worker goes on to the next job.
            versprechen->set_exception(std::current_exception());
        }
    });
    return zukunft;
}

int Uebersetzer::threads() const { return m_kern->threads; }

const std::vector<std::string>& Uebersetzer::zielVokabular() const {
    return m_kern->modell->zielVokabular().texte();
}

}  // namespace tessora::seq2seq
