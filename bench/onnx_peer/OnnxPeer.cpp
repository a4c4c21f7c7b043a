// The interpreter beside ONNX Runtime on the realistic recogniser: the same model files and the
// same inputs (written to a temporary folder as raw tensors), our median run time from Sitzung
// and theirs from peer.mjs, and the largest difference between the two outputs as a check that
// both computed the same thing. On the encoder the two take turns, a few runs each, so that a
// change in what the rest of a shared machine takes weighs on both alike. An Identity graph
// measures what the node binding adds per call; the one-row graphs are listed with that share
// taken off ONNX Runtime's time as well. Each figure with a goal ends up in a ZIEL line after
// the table.

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../Median.h"
#include "Vergleiche.h"
#include "inference/onnx/Blas.h"
#include "inference/onnx/ModellBau.h"
#include "inference/onnx/Sitzung.h"

namespace tessora::bench {

namespace {

namespace fs = std::filesystem;
using onnx::Eingaben;
using onnx::Form;
using onnx::Sitzung;
using onnx::Tensor;
using Uhr = std::chrono::steady_clock;

struct Graph {
    std::string name;  // as printed, e.g. "encoder 2 s"
    std::string datei;  // the model file in the model folder
    std::string ausgabe;
    Eingaben eingaben;
    int laeufe;
    bool eineZeile;  // a graph of one-row products, short enough for the binding to matter
    // The turns the runs are split into: a few for the encoder, whose runs are long and few, so
    // that a change in the machine's load falls on both sides; one for the short graphs, whose
    // many runs in a row keep each side's threads awake (in turns ours at 4 threads were slower
    // than alone, though they were not when run all at once).
    int runden() const { return eineZeile ? 1 : std::min(laeufe, 10); }
};

std::vector<float> zufall(std::size_t n, unsigned saat, float skala = 1.0f) {
    std::mt19937 gen(saat);
    std::normal_distribution<float> v(0.0f, skala);
    std::vector<float> w(n);
    for (auto& x : w) x = v(gen);
    return w;
}

std::vector<Graph> graphen(const fs::path& leer) {
    std::vector<Graph> g;
    for (const auto& [name, frames, laeufe] :
         {std::tuple{"encoder 2 s", 200, 5}, std::tuple{"encoder 8 s", 800, 3}})
        g.push_back({name, "encoder.onnx", "kodiert",
                     {{"merkmale", Tensor::aus(Form{1, 128, frames},
                                               zufall(std::size_t(128 * frames), 11))}},
                     laeufe, false});
    g.push_back({"decoder step", "decoder.onnx", "ausgabe",
                 {{"token", Tensor::aus(Form{1, 1}, std::vector<std::int64_t>{417})},
                  {"h", Tensor::aus(Form{1, 1, 640}, zufall(640, 12, 0.5f))},
                  {"c", Tensor::aus(Form{1, 1, 640}, zufall(640, 13, 0.5f))}},
                 400, true});
    g.push_back({"joint", "joint.onnx", "logits",
                 {{"kodiert", Tensor::aus(Form{1, 1024}, zufall(1024, 14))},
                  {"ausgabe", Tensor::aus(Form{1, 640}, zufall(640, 15, 0.5f))}},
                 200, true});
    g.push_back({"binding (Identity)", leer.string(), "y",
                 {{"x", Tensor::aus(Form{1, 640}, zufall(640, 16))}}, 400, true});
    return g;
}

double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The graph's output once, which also warms it up.
Tensor ersteAusgabe(const Sitzung& s, const Graph& g) {
    auto y = s.lauf(g.eingaben, g.ausgabe);
    if (!y) {
        std::fprintf(stderr, "%s: %s\n", g.name.c_str(), y.error().text.c_str());
        std::exit(1);
    }
    return std::move(y).value();
}

void unsereLaeufe(const Sitzung& s, const Graph& g, int laeufe, std::vector<double>& zeiten) {
    for (int r = 0; r < laeufe; ++r) {
        const auto t0 = Uhr::now();
        auto z = s.lauf(g.eingaben, g.ausgabe);
        zeiten.push_back(ms(Uhr::now() - t0));
    }
}

void schreibeRoh(const fs::path& pfad, const Tensor& t) {
    std::ofstream aus(pfad, std::ios::binary);
    const auto b = t.roheBytes();
    aus.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<float> leseRoh(const fs::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::vector<float> w(fs::file_size(pfad) / sizeof(float));
    ein.read(reinterpret_cast<char*>(w.data()), std::streamsize(w.size() * sizeof(float)));
    return w;
}

// node peer.mjs PEER JOB, without a shell, with pipes to its standard input and output: one
// JSON line each way per request.
class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool starte(const fs::path& peer, const fs::path& auftrag) {
        // A peer that died shows as a failed write, not as the end of this program.
        std::signal(SIGPIPE, SIG_IGN);
        // Made before the fork: the child only calls what is safe beside other threads.
        const std::string skript = PEER_SKRIPT, p = peer.string(), a = auftrag.string();
        int hin[2], her[2];
        if (pipe(hin) != 0) return false;
        if (pipe(her) != 0) {
            close(hin[0]);
            close(hin[1]);
            return false;
        }
        m_kind = fork();
        if (m_kind == 0) {
            std::signal(SIGPIPE, SIG_DFL);
            dup2(hin[0], STDIN_FILENO);
            dup2(her[1], STDOUT_FILENO);
            for (int fd : {hin[0], hin[1], her[0], her[1]}) close(fd);
            execlp("node", "node", skript.c_str(), p.c_str(), a.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(hin[0]);
        close(her[1]);
        m_schreiben = hin[1];
        m_lesen = fdopen(her[0], "r");
        if (!m_lesen) close(her[0]);
        return m_kind > 0 && m_lesen;
    }

    // The next line it writes, read as JSON; none when it ended or wrote something else.
    std::optional<nlohmann::json> zeile() {
        if (!m_lesen) return std::nullopt;
        char* text = nullptr;
        std::size_t groesse = 0;
        const ssize_t n = getline(&text, &groesse, m_lesen);
        std::optional<nlohmann::json> gelesen;
        if (n > 0) {
            auto json = nlohmann::json::parse(text, text + n, nullptr, false);
            if (!json.is_discarded()) gelesen = std::move(json);
            else std::fprintf(stderr, "ONNX Runtime's peer wrote: %s", text);
        }
        std::free(text);
        return gelesen;
    }

    std::optional<nlohmann::json> frage(const nlohmann::json& anfrage) {
        const std::string text = anfrage.dump() + "\n";
        for (std::size_t fertig = 0; fertig < text.size();) {
            const ssize_t n = write(m_schreiben, text.data() + fertig, text.size() - fertig);
            if (n <= 0) return std::nullopt;
            fertig += std::size_t(n);
        }
        return zeile();
    }

    // Ends its input and waits for it; true when it exited with 0.
    bool ende() {
        if (m_schreiben >= 0) close(std::exchange(m_schreiben, -1));
        if (m_lesen) fclose(std::exchange(m_lesen, nullptr));
        if (m_kind <= 0) return false;
        int status = 0;
        waitpid(std::exchange(m_kind, -1), &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    ~Peer() { ende(); }

private:
    pid_t m_kind = -1;
    int m_schreiben = -1;
    FILE* m_lesen = nullptr;
};

// ONNX Runtime's times for laeufe runs of graph g, added to zeiten; false when it did not answer.
bool ihreLaeufe(Peer& peer, const Graph& g, int laeufe, std::vector<double>& zeiten) {
    const auto antwort = peer.frage({{"graph", g.name}, {"runs", laeufe}});
    if (!antwort || !antwort->contains("times")) return false;
    for (const auto& zeit : (*antwort)["times"]) zeiten.push_back(zeit.get<double>());
    return true;
}

double groessteAbweichung(const Tensor& unsere, const std::vector<float>& ihre) {
    const auto w = unsere.werte<float>();
    if (w.size() != ihre.size()) return INFINITY;
    double abw = 0.0, groesse = 1e-6;
    for (std::size_t i = 0; i < w.size(); ++i) {
        abw = std::max(abw, double(std::fabs(w[i] - ihre[i])));
        groesse = std::max(groesse, double(std::fabs(ihre[i])));
    }
    return abw / groesse;
}

// The goal for ours ÷ ONNX Runtime: the encoder ≤ 1.0 at 1 thread and ≤ 1.2 at 4, the decoder
// step and the joint ≤ 1.0 at 1 thread; 0 where there is none.
double zielVerhaeltnis(const Graph& g, int faeden) {
    if (g.name.starts_with("encoder")) return faeden == 1 ? 1.0 : faeden == 4 ? 1.2 : 0.0;
    return faeden == 1 ? 1.0 : 0.0;
}

// One figure beside its goal, in the form scripts/bench gathers into its table; the one-row
// graphs are compared with ONNX Runtime's time net of its binding.
std::string zielZeile(const std::string& graph, int faeden, double verhaeltnis, double ziel) {
    std::string name = graph;
    name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    char zeile[256];
    std::snprintf(zeile, sizeof zeile, "ZIEL %s ÷ ONNX Runtime, %d %s: %.2f × (Ziel ≤ %.1f ×) %s",
                  name.c_str(), faeden, faeden == 1 ? "Faden" : "Fäden", verhaeltnis, ziel,
                  verhaeltnis <= ziel ? "erreicht" : "verfehlt");
    return zeile;
}

}  // namespace

bool vergleicheMitPeer(const fs::path& modell, const fs::path& peer,
                       const std::vector<int>& faeden) {
    const fs::path ordner = fs::temp_directory_path() / ("bench-onnx-peer-" + std::to_string(getpid()));
    fs::create_directories(ordner);
    {
        onnx::test::ModellBau bau;
        bau.eingabe("x", ::onnx::TensorProto::FLOAT, {1, 640});
        bau.knoten("Identity", {"x"}, {"y"});
        bau.ausgabe("y");
        bau.schreibe(ordner / "leer.onnx");
    }
    auto liste = graphen(ordner / "leer.onnx");
    nlohmann::json graphenJson = nlohmann::json::array();
    for (std::size_t i = 0; i < liste.size(); ++i) {
        const Graph& g = liste[i];
        nlohmann::json eingaben = nlohmann::json::array();
        for (const auto& [name, t] : g.eingaben) {
            const fs::path datei = ordner / ("ein-" + std::to_string(i) + "-" + name);
            schreibeRoh(datei, t);
            eingaben.push_back({{"name", name},
                                {"type", t.typ() == onnx::ElementTyp::int64 ? "int64" : "float32"},
                                {"dims", t.form()},
                                {"file", datei.string()}});
        }
        const fs::path pfad = fs::path(g.datei).is_absolute() ? fs::path(g.datei) : modell / g.datei;
        graphenJson.push_back({{"name", g.name}, {"model", pfad.string()},
                               {"inputs", eingaben}, {"output", g.ausgabe},
                               {"outputFile", (ordner / ("aus-" + std::to_string(i))).string()}});
    }

    bool alles = true;
    std::vector<std::string> ziele;
    std::printf("\n%-20s %4s %11s %11s %8s %10s   %s\n", "graph", "thr", "ours ms",
                "ORT ms", "ours/ORT", "max diff", "(median; goal encoder ≤ 1.0 at 1, ≤ 1.2 at 4 "
                "threads; decoder and joint ≤ 1.0)");
    for (int f : faeden) {
        std::map<std::string, Tensor> ausgaben;
        std::map<std::string, Sitzung> sitzungen;
        for (const Graph& g : liste) {
            if (!sitzungen.count(g.datei)) {
                const fs::path pfad =
                    fs::path(g.datei).is_absolute() ? fs::path(g.datei) : modell / g.datei;
                auto s = Sitzung::lade(pfad, f);
                if (!s) {
                    std::fprintf(stderr, "%s\n", s.error().text.c_str());
                    std::exit(1);
                }
                sitzungen.emplace(g.datei, std::move(s).value());
            }
            ausgaben[g.name] = ersteAusgabe(sitzungen.at(g.datei), g);
        }
        std::printf("ours: %s\n", onnx::blasKerne().c_str());

        const fs::path auftrag = ordner / "auftrag.json";
        std::ofstream(auftrag) << nlohmann::json{{"threads", f}, {"graphs", graphenJson}}.dump();
        Peer ort;
        const auto bereit = ort.starte(peer, auftrag) ? ort.zeile() : std::nullopt;
        if (!bereit || !bereit->value("ready", false)) {
            std::fprintf(stderr, "ONNX Runtime did not run (peer in %s)\n", peer.string().c_str());
            alles = false;
            continue;
        }
        // Turns of a few runs each, each side starting every other turn. After each turn a
        // pause, in which that side's threads go to sleep instead of spinning beside the other
        // side's: ours poll for 2 ms at most, ONNX Runtime's workers for much longer (50 ms
        // after its turn still slowed our encoder at 4 threads to half its speed).
        const auto pauseNach = [f](bool unsererZug) {
            return std::chrono::milliseconds(unsererZug || f == 1 ? 50 : 1000);
        };
        std::map<std::string, double> unsere, ihre;
        bool geantwortet = true;
        for (const Graph& g : liste) {
            std::vector<double> unsereZeiten, ihreZeiten;
            const Sitzung& sitzung = sitzungen.at(g.datei);
            for (int runde = 0; runde < g.runden() && geantwortet; ++runde) {
                const int laeufe =
                    g.laeufe * (runde + 1) / g.runden() - g.laeufe * runde / g.runden();
                for (int seite = 0; seite < 2 && geantwortet; ++seite) {
                    const bool unsererZug = (seite + runde) % 2 == 0;
                    if (unsererZug)
                        unsereLaeufe(sitzung, g, laeufe, unsereZeiten);
                    else
                        geantwortet = ihreLaeufe(ort, g, laeufe, ihreZeiten);
                    std::this_thread::sleep_for(pauseNach(unsererZug));
                }
            }
            if (!geantwortet) break;
            unsere[g.name] = medianOf(std::move(unsereZeiten));
            ihre[g.name] = medianOf(std::move(ihreZeiten));
        }
        sitzungen.clear();
        if (!geantwortet || !ort.ende()) {
            std::fprintf(stderr, "ONNX Runtime's peer stopped answering\n");
            alles = false;
            continue;
        }
        const double bindung = ihre["binding (Identity)"];
        for (std::size_t i = 0; i < liste.size(); ++i) {
            const Graph& g = liste[i];
            const double ort = ihre[g.name];
            const double abw =
                groessteAbweichung(ausgaben[g.name], leseRoh(ordner / ("aus-" + std::to_string(i))));
            std::printf("%-20s %4d %11.3f %11.3f %8.2f %10.1e\n", g.name.c_str(), f,
                        unsere[g.name], ort, unsere[g.name] / ort, abw);
            const bool modellGraph = g.datei != (ordner / "leer.onnx").string();
            double verhaeltnis = unsere[g.name] / ort;
            if (g.eineZeile && modellGraph && ort > bindung) {
                verhaeltnis = unsere[g.name] / (ort - bindung);
                std::printf("%-20s %4d %11.3f %11.3f %8.2f   (ORT without its binding's %.3f ms)\n",
                            (g.name + " net").c_str(), f, unsere[g.name], ort - bindung,
                            verhaeltnis, bindung);
            }
            if (const double ziel = zielVerhaeltnis(g, f); modellGraph && ziel > 0)
                ziele.push_back(zielZeile(g.name, f, verhaeltnis, ziel));
        }
    }
    fs::remove_all(ordner);
    std::printf("\n");
    for (const std::string& zeile : ziele) std::printf("%s\n", zeile.c_str());
    return alles;
}

}  // namespace tessora::bench
