/*
 * Lists espeak-ng voices and renders texts into samples, with the library calls kept on one serial
 * queue. The constructor starts the library there and waits, so hz and daten are settled before
 * another method can use them. Voice queries wait for the queue and return copies. sprich only
 * posts a task: it selects voice and rate, then espeak_Synth calls rueckruf on that same queue,
 * which fills the Sammler under its lock until the text ends or the caller sets aufgegeben.
 */
#include "NorvKamera/speech/Sprachsynthese.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <espeak-ng/speak_lib.h>

#include "base/HostClock.h"
#include "base/SerialQueue.h"

namespace tessora {

namespace {

constexpr std::string_view mbrolaVorsilbe = "mb/";
constexpr std::string_view variantenVorsilbe = "!v/";

// The synthesis callback: appends to the Sammler the call gave as user data. Returning 1 aborts
// the synthesis, which is what a Sammler nobody waits for any more asks for.
int rueckruf(short* wav, int anzahl, espeak_EVENT* ereignisse) {
    if (ereignisse == nullptr || ereignisse->user_data == nullptr) return 0;
    auto* sammler = static_cast<Sprachsynthese::Sammler*>(ereignisse->user_data);
    // The caller may read the samples or set aufgegeben from another thread, so the flags and the
    // buffer are touched only under this lock.
    std::lock_guard lock(sammler->sperre);
    if (sammler->aufgegeben) return 1;
    if (wav == nullptr || anzahl <= 0 || sammler->fertig) return 0;
    // Negative means no samples yet, so only the first block with audio sets the delay.
    if (sammler->erster < 0) sammler->erster = base::HostClock::monotonicSeconds() - sammler->t0;
    sammler->proben.reserve(sammler->proben.size() + static_cast<std::size_t>(anzahl));
    for (int i = 0; i < anzahl; ++i) {
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; the largest sample, 32767, stays
        // just below 1.
        sammler->proben.push_back(static_cast<float>(wav[i]) / 32768.0F);
    }
    return 0;
}

// A name that may be a file name inside espeak's variant folder.
bool istSchlichterName(std::string_view name) {
    // With neither '/' nor '.' allowed, a name joined to a folder cannot lead out of it. An empty
    // name is refused because it would match the folder itself.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

Sprachsynthese::Stimme stimmeAus(const espeak_VOICE& eintrag) {
    Sprachsynthese::Stimme stimme;
    // Needs a non-null identifier, so istBrauchbar must have accepted the entry first.
    stimme.kennung = eintrag.identifier;
    stimme.name = eintrag.name != nullptr ? eintrag.name : "";
    std::replace(stimme.name.begin(), stimme.name.end(), '_', ' ');
    // languages: a priority byte, then the language, repeated; the first one counts.
    if (eintrag.languages != nullptr && eintrag.languages[0] != '\0') {
        stimme.sprache = eintrag.languages + 1;
    }
    return stimme;
}

// MBROLA voices need their data from /usr/share/mbrola/<voice> ("mb/mb-de2" → de2); variants
// are no voices of their own.
bool istBrauchbar(const espeak_VOICE& eintrag) {
    if (eintrag.identifier == nullptr) return false;
    const std::string_view kennung = eintrag.identifier;
    if (kennung.starts_with(variantenVorsilbe)) return false;
    if (kennung.starts_with(mbrolaVorsilbe)) {
        std::string_view stimme = kennung.substr(mbrolaVorsilbe.size());
        if (stimme.starts_with("mb-")) stimme.remove_prefix(3);
        // With an error code, a failing file check counts as not installed instead of throwing.
        std::error_code fehler;
        return istSchlichterName(stimme) &&
               std::filesystem::exists(std::filesystem::path("/usr/share/mbrola") / stimme, fehler);
    }
    return true;
}

}  // namespace

// Queue tasks hold a raw pointer to this, which stays valid because the shared instance is never
// deleted.
struct Sprachsynthese::Kern {
    base::SerialQueue queue{"software.ombrelon.tessora.espeak"};
    int hz = 0;  // espeak's output rate; 0 when the library could not start
    std::filesystem::path daten;

    // On the queue.
    std::vector<Stimme> liste(const std::string& sprache) const {
        std::vector<Stimme> stimmen;
        if (hz <= 0) return stimmen;
        // spec only borrows the characters of sprache, which outlive the call below. A null spec
        // asks for all voices.
        espeak_VOICE spec{};
        spec.languages = sprache.c_str();
        const espeak_VOICE** eintraege = espeak_ListVoices(sprache.empty() ? nullptr : &spec);
        for (std::size_t i = 0; eintraege != nullptr && eintraege[i] != nullptr; ++i) {
            if (istBrauchbar(*eintraege[i])) stimmen.push_back(stimmeAus(*eintraege[i]));
        }
        return stimmen;
    }
};

Sprachsynthese::Sprachsynthese() : m_kern(std::make_unique<Kern>()) {
    // Waits for the start to finish. In synchronous mode espeak_Synth returns only after the
    // callback has received all the samples.
    m_kern->queue.sync([kern = m_kern.get()] {
        // Without DONT_EXIT, missing voice data makes the library end the process.
        const int hz = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                         espeakINITIALIZE_DONT_EXIT);
        // hz stays 0 here: voice lists are then empty, and sprich still completes its Sammler,
        // without samples.
        if (hz <= 0) return;
        kern->hz = hz;
        espeak_SetSynthCallback(rueckruf);
        const char* daten = nullptr;
        espeak_Info(&daten);
        if (daten != nullptr) kern->daten = daten;
    });
}

Sprachsynthese::~Sprachsynthese() = default;

Sprachsynthese& Sprachsynthese::shared() {
    // Never destroyed: callers on other threads may still use it while the process exits.
    static Sprachsynthese* const synthese = new Sprachsynthese;
    return *synthese;
}

std::vector<Sprachsynthese::Stimme> Sprachsynthese::stimmen(const std::string& sprache) {
    std::vector<Stimme> stimmen;
    m_kern->queue.sync([&] { stimmen = m_kern->liste(sprache); });
    return stimmen;
}

std::optional<Sprachsynthese::Stimme> Sprachsynthese::stimme(const std::string& kennung) {
    // "gmw/en-US+klatt" splits into the voice "gmw/en-US" and the variant "klatt". Without a plus,
    // substr takes the whole string.
    const std::size_t plus = kennung.find('+');
    const std::string basis = kennung.substr(0, plus);
    std::optional<Stimme> gefunden;
    m_kern->queue.sync([&] {
        for (Stimme& stimme : m_kern->liste({})) {
            if (stimme.kennung == basis) {
                gefunden = std::move(stimme);
                break;
            }
        }
        if (!gefunden || plus == std::string::npos) return;
        const std::string variante = kennung.substr(plus + 1);
        std::error_code fehler;
        // The name is checked before it becomes part of a path. An unknown variant yields no voice
        // rather than falling back to the base voice.
        if (!istSchlichterName(variante) ||
            !std::filesystem::is_regular_file(m_kern->daten / "voices" / "!v" / variante, fehler)) {
            gefunden.reset();
            return;
        }
        // Keeps the variant in the identifier, so that passing it to sprich selects the variant
        // too; name and language remain the base voice's.
        gefunden->kennung = kennung;
    });
    return gefunden;
}

std::optional<Sprachsynthese::Stimme> Sprachsynthese::stimmeFuer(const std::string& sprache) {
    if (sprache.empty()) return std::nullopt;
    // this-> is needed because the local variable hides the method of the same name.
    std::vector<Stimme> stimmen = this->stimmen(sprache);
    if (stimmen.empty()) return std::nullopt;
    return std::move(stimmen.front());
}

void Sprachsynthese::sprich(std::shared_ptr<Sammler> sammler, std::string text,
                            std::string kennung, float rate) {
    // The task shares ownership of the Sammler, so the raw pointer given to espeak as user data
    // stays valid even if the caller lets go.
    m_kern->queue.post([kern = m_kern.get(), sammler = std::move(sammler), text = std::move(text),
                        kennung = std::move(kennung), rate] {
        bool laeuft = false;
        {
            // The lock must end before espeak_Synth: rueckruf takes the same non-recursive mutex
            // on this thread. A request given up while still queued is skipped here.
            std::lock_guard lock(sammler->sperre);
            laeuft = !sammler->aufgegeben && kern->hz > 0;
            if (laeuft) sammler->hz = kern->hz;
        }
        if (laeuft && espeak_SetVoiceByName(kennung.c_str()) == EE_OK) {
            espeak_SetParameter(espeakRATE, wortrate(rate), 0);
            // Plain UTF-8 only: markup could switch voices or read sound files.
            espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                         nullptr, sammler.get());
        }
        {
            // Reached after a failure or a skip as well, so a waiting caller is woken in every
            // case. fertig is set before the release, and a Sammler serves one request only.
            std::lock_guard lock(sammler->sperre);
            sammler->fertig = true;
        }
        sammler->ende.release();
    });
}

bool Sprachsynthese::istQueue() const { return m_kern->queue.isCurrent(); }

int Sprachsynthese::wortrate(double rate) {
    // Checked first because clamp would let a NaN through to lround; infinities also give 175
    // instead of an end of the range.
    if (!std::isfinite(rate)) return 175;
    const double r = std::clamp(rate, 0.0, 1.0);
    // 0.25 gives 80 + 0.5 × 95 = 127.5, rounded to 128; 0.75 gives 175 + 0.5 × 275 = 312.5,
    // rounded to 313.
    const double wpm = r <= 0.5 ? 80.0 + (r / 0.5) * 95.0 : 175.0 + ((r - 0.5) / 0.5) * 275.0;
    return static_cast<int>(std::lround(wpm));
}

}  // namespace tessora
