#pragma once
// Translates token texts with a Transformer encoder–decoder from a CTranslate2 model folder:
// greedy decoding, a forced target prefix, a step callback that may stop it. lingrel's generator
// builds one and calls uebersetzeAsync from its main thread. Thread: any caller; jobs run one at
// a time on the worker "seq2seq", which also runs the callback. Loading throws Fehler; a job's
// errors (its callback's included) arrive through its future. The Uebersetzer owns the model.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessora::seq2seq {

enum class FehlerArt {
    datei,              // a file of the model folder is missing or cannot be read
    format,             // model.bin, config.json or a vocabulary is malformed or inconsistent
    nichtUnterstuetzt,  // the model asks for something this runtime does not compute
    anfrage,            // a request or load option the runtime cannot carry out
};

// what() is the German text for the user; it names the file or variable at fault.
class Fehler : public std::runtime_error {
public:
    Fehler(FehlerArt art, const std::string& text);
    FehlerArt art() const { return m_art; }

private:
    FehlerArt m_art;
};

// int8 keeps weights stored as int8 in that form (their products are still computed in float32,
// a quarter of the bytes to stream per token); float32 converts them at load. Weights of every
// other stored type become float32 either way.
enum class Rechentyp { int8, float32 };

struct LadeOptionen {
    // Threads of one job, shared by our own work and OpenBLAS. 0: the core count, at most 4.
    // Negative fails loading.
    int threads = 0;
    Rechentyp rechentyp = Rechentyp::int8;
};

// Lengths count target tokens after the start token, the forced prefix included; the end token
// itself is never part of a result.
struct Optionen {
    std::size_t strahlBreite = 1;         // only 1 (greedy search) is computed
    std::size_t maxEingabeLaenge = 1024;  // the source is cut to this many ids; 0: no cut
    std::size_t maxLaenge = 256;
    std::size_t minLaenge = 1;            // the end token is masked while fewer tokens exist
};

struct Ergebnis {
    std::vector<std::uint32_t> ids;   // target ids, prefix first
    std::vector<std::string> tokens;  // their texts in the target vocabulary
};

// Called for every decoding step with the step's index and target id: first each forced prefix
// token, then each generated one, the end token included. Returning true ends decoding after
// that step. Runs on the worker thread; an exception it throws ends the job with that error.
using Rueckruf = std::function<bool(std::size_t schritt, std::uint32_t id)>;

enum class LogStufe { info, warnung, fehler };
// The lowest level the runtime writes to the program's log (info until set). Thread: any.
void setzeLogStufe(LogStufe stufe);

class Uebersetzer {
public:
    // Reads model.bin, config.json and the vocabularies of the folder and starts the worker.
    explicit Uebersetzer(const std::filesystem::path& modellOrdner, LadeOptionen optionen = {});
    // Finishes the jobs already queued, then stops the worker.
    ~Uebersetzer();
    Uebersetzer(const Uebersetzer&) = delete;
    Uebersetzer& operator=(const Uebersetzer&) = delete;

    // Source and prefix are token texts; texts the vocabularies lack become the unknown token.
    std::future<Ergebnis> uebersetzeAsync(std::vector<std::string> quelle,
                                          std::vector<std::string> praefix, Optionen optionen,
                                          Rueckruf rueckruf = {});

    int threads() const;
    // Text of every target id, in id order: what the callback's ids mean.
    const std::vector<std::string>& zielVokabular() const;

private:
    struct Kern;
    std::unique_ptr<Kern> m_kern;
};

}  // namespace tessora::seq2seq
