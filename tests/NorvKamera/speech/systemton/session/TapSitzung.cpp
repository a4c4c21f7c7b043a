// The session tests' fixture for the system-audio tap: see TapSitzung.h.

#include "TapSitzung.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "WaitUntil.h"
#include "base/Process.h"

namespace tessora::systemton::testing {

using namespace std::chrono_literals;

namespace {

// Everything of ours: the wrapper put the session's environment in.
std::vector<std::string> umgebung() {
    static constexpr std::array<std::string_view, 1> alles{"*"};
    return base::copyEnvironment(alles);
}

// argv[0] names the program and the rest become its arguments, without a shell in between. argv
// must not be empty: at(0) throws before begin() + 1 could step past the end. Both output streams
// are piped, so a caller can read stderr for its failure message.
base::SpawnOptions optionen(const std::vector<std::string>& argv) {
    base::SpawnOptions spawn;
    spawn.executable = argv.at(0);
    spawn.arguments.assign(argv.begin() + 1, argv.end());
    spawn.environment = umgebung();
    spawn.stdoutMode = base::StreamMode::pipe;
    spawn.stderrMode = base::StreamMode::pipe;
    return spawn;
}

}  // namespace

void TapSitzung::SetUp() {
    // mkdtemp() replaces the Xs in place, so this has to be a writable array and not a pointer to
    // a literal.
    char vorlage[] = "/tmp/tessora-systemton-XXXXXX";
    ASSERT_NE(::mkdtemp(vorlage), nullptr);
    m_ordner = vorlage;
    // 60 s, so the tones outlast a slow test; the reference of the correlation is this file
    for (const auto& [datei, ton, staerke] :
         {std::array<std::string, 3>{"ton.wav", "440", "-6"},
          std::array<std::string, 3>{"ander.wav", "1000", "-12"}}) {
        // The two tones differ in frequency so that one recording can show both players apart: the
        // meeting's 440 Hz lands in Pegel::ton440, the other program's 1000 Hz in Pegel::ton1000.
        const Ausgabe sox = fuehreAus({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16",
                                       pfad(datei), "synth", "60", "sine", ton, "gain", staerke});
        ASSERT_EQ(sox.code, 0) << datei << ": " << sox.err;
    }
    // 21 ms per cycle for every client, so a loaded machine without real-time scheduling keeps
    // up and the rings carry the tone without gaps
    ASSERT_EQ(fuehreAus({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "1024"}).code,
              0);
    // Both sinks have to exist before one is made the default. ladeSenke() returns an optional, so
    // this checks that there is a module index, and index 0 would pass too.
    ASSERT_TRUE(ladeSenke(lautsprecher));
    ASSERT_TRUE(ladeSenke(kopfhoerer));
    ASSERT_TRUE(setzeAusgabe(lautsprecher)) << metadaten();
}

void TapSitzung::TearDown() {
    // GoogleTest runs TearDown() even after a fatal failure in SetUp(); the folder name is still
    // empty when mkdtemp() failed, and there is nothing to remove.
    if (m_ordner.empty()) return;
    std::error_code fehler;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(m_ordner, fehler);
}

Ausgabe TapSitzung::fuehreAus(const std::vector<std::string>& argv,
                              std::chrono::milliseconds frist) {
    auto kind = base::ChildProcess::spawn(optionen(argv));
    if (!kind) {
        // A program that could not be spawned looks like one without a result: beendet stays false
        // and code stays -1, so a check for code 0 fails and err says why.
        Ausgabe fehler;
        fehler.err = argv[0] + ": " + base::describe(kind.error());
        return fehler;
    }
    WatchedProcess prozess(std::move(*kind));
    const auto ende = prozess.wait(frist);
    Ausgabe ausgabe;
    // Output is taken over even when the deadline passed, so a failing test can show how far the
    // client came; only beendet and code keep their defaults then.
    ausgabe.out = prozess.out();
    ausgabe.err = prozess.err();
    if (ende) {
        ausgabe.beendet = true;
        // A signal is folded into the exit code the way shells do it: signal 9 gives 137.
        ausgabe.code = ende->signalled ? 128 + ende->code : ende->code;
    }
    return ausgabe;
}

std::unique_ptr<WatchedProcess> TapSitzung::starte(const std::vector<std::string>& argv) {
    auto kind = base::ChildProcess::spawn(optionen(argv));
    if (!kind) {
        ADD_FAILURE() << argv[0] << ": " << base::describe(kind.error());
        // The result is never a null pointer, so callers can ask started() without a check of
        // their own; the failure is already recorded in the test.
        return std::make_unique<WatchedProcess>(base::ChildProcess{});
    }
    return std::make_unique<WatchedProcess>(std::move(*kind));
}

std::unique_ptr<WatchedProcess> TapSitzung::probe(const std::vector<std::string>& argumente) {
    std::vector<std::string> argv{SYSTEMTON_PROBE};
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    return starte(argv);
}

std::unique_ptr<WatchedProcess> TapSitzung::meeting(const std::string& datei,
                                                    const std::string& knoten) const {
    // Every meeting player carries the same application.id, while the node name is the caller's
    // choice, so two of them can run at once and still be told apart in the links.
    return starte({"pw-play", "-P",
                   "{ application.id = \"" + std::string(meetingId) +
                       "\" application.name = \"Meeting\" node.name = \"" + knoten + "\" }",
                   pfad(datei)});
}

std::unique_ptr<WatchedProcess> TapSitzung::anderesProgramm() const {
    return starte({"pw-play", "-P",
                   "{ application.id = \"org.example.other\" node.name = \"" +
                       std::string(anderKnoten) + "\" }",
                   pfad("ander.wav")});
}

bool TapSitzung::nimmAuf(const std::string& senke, const std::string& datei,
                         double sekunden) const {
    // stream.capture.sink makes the recorder take what the target sink plays instead of an input
    // device.
    auto rekorder = starte({"pw-record", "--channels", "1", "--format", "s16", "--rate", "48000",
                            "--target", senke, "-P", "{ stream.capture.sink = true }", datei});
    if (!rekorder->started()) return false;
    // 16-bit mono at 48 kHz behind a 44-byte header; the first 0.5 s are left out by pegel()
    const auto noetig = off_t(44 + (sekunden + 0.7) * 48000 * 2);
    // The wait includes the recorded sound itself, which arrives in real time, so `sekunden` has
    // to stay well below 30. A file that does not exist yet counts as not long enough.
    const bool genug = test::waitUntil(
        [&] {
            struct stat info {};
            return ::stat(datei.c_str(), &info) == 0 && info.st_size >= noetig;
        },
        30s, test::Sleep{20ms});
    // The recorder is ended whether or not enough sound came.
    rekorder->terminate();
    return genug;
}

// A nonzero exit is reported without ending the test, and whatever was printed is still parsed.
// Reading stops at the first pair whose second word is no number; a repeated name keeps its last
// value.
std::map<std::string, double> TapSitzung::checkTap(const std::vector<std::string>& argumente) {
    std::vector<std::string> argv{"/usr/bin/python3", CHECK_TAP};
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    const Ausgabe ausgabe = fuehreAus(argv, 60s);
    EXPECT_EQ(ausgabe.code, 0) << ausgabe.err;
    std::map<std::string, double> werte;
    std::istringstream zeilen(ausgabe.out);
    std::string name;
    double wert = 0;
    while (zeilen >> name >> wert) werte[name] = wert;
    return werte;
}

TapSitzung::Pegel TapSitzung::pegel(const std::string& datei, double sekunden) {
    // For 2 s the window is 0.5 to 2.5; nimmAuf() records enough to cover it.
    auto werte = checkTap({"pegel", datei, "0.5", std::to_string(0.5 + sekunden)});
    EXPECT_TRUE(werte.contains("pegel440_dbfs") && werte.contains("pegel1000_dbfs")) << datei;
    return {werte["pegel440_dbfs"], werte["pegel1000_dbfs"]};
}

bool TapSitzung::setzeAusgabe(const std::string& senke) {
    const Ausgabe gesetzt =
        fuehreAus({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                   "{\"name\":\"" + senke + "\"}", "Spa:String:JSON"});
    if (gesetzt.code != 0) return false;
    // The write only states a wish under default.configured.audio.sink. The sink in force is the
    // separate key default.audio.sink, so that one is polled; the closing quote in the pattern
    // keeps a longer name with the same beginning from matching.
    return test::waitUntil(
        [&] {
            return fuehreAus({"pw-metadata", "-n", "default", "0", "default.audio.sink"})
                       .out.find("\"name\":\"" + senke + "\"") != std::string::npos;
        },
        20s, test::Sleep{100ms});
}

std::vector<std::string> TapSitzung::verbundenMit(const std::string& von) {
    // "<node>:<port>" lines, each followed by "  |-> <node>:<port>" for its links
    std::vector<std::string> ziele;
    std::istringstream zeilen(fuehreAus({"pw-link", "-l"}).out);
    std::string zeile;
    bool eigener = false;
    while (std::getline(zeilen, zeile)) {
        // An unindented line opens a new port and decides whether the links below it belong to
        // `von`. The port is cut at the last colon, so a node name may hold colons itself.
        if (!zeile.empty() && zeile[0] != ' ') {
            const auto doppelpunkt = zeile.rfind(':');
            eigener = doppelpunkt != std::string::npos && zeile.substr(0, doppelpunkt) == von;
            continue;
        }
        // Only outgoing links carry this arrow. The result has one entry per link, so a stereo
        // player on one sink lists that sink twice.
        const auto pfeil = zeile.find("|-> ");
        if (!eigener || pfeil == std::string::npos) continue;
        const std::string ziel = zeile.substr(pfeil + 4);
        ziele.push_back(ziel.substr(0, ziel.rfind(':')));
    }
    return ziele;
}

bool TapSitzung::warteAufVerbindung(const std::string& von, const std::string& ziel) {
    return test::waitUntil(
        [&] {
            const auto ziele = verbundenMit(von);
            // No links at all is not success: the loop below would otherwise accept a player that
            // is not connected yet.
            if (ziele.empty()) return false;
            for (const std::string& name : ziele) {
                if (name.rfind(ziel, 0) != 0) return false;
            }
            return true;
        },
        20s, test::Sleep{100ms});
}

std::string TapSitzung::knoten() { return fuehreAus({"pw-cli", "ls", "Node"}).out; }

std::string TapSitzung::metadaten() {
    return fuehreAus({"pw-metadata", "-n", "default"}).out;
}

namespace {

// The pw-dump object of the node named `name`.
std::optional<nlohmann::json> knotenObjekt(const std::string& name) {
    // Parsing without exceptions turns broken or empty output into a discarded value, which is no
    // array. A failed pw-dump thus reads as "no such node", and a polling caller simply tries
    // again.
    const auto objekte =
        nlohmann::json::parse(TapSitzung::fuehreAus({"pw-dump"}).out, nullptr, false);
    if (!objekte.is_array()) return std::nullopt;
    for (const auto& objekt : objekte) {
        // value() throws on anything but an object, hence the type checks before each use.
        if (!objekt.is_object() || objekt.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto props = objekt.value("/info/props"_json_pointer, nlohmann::json::object());
        if (props.is_object() && props.value("node.name", "") == name) return objekt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> TapSitzung::knotenId(const std::string& name) {
    const auto objekt = knotenObjekt(name);
    if (!objekt) return std::nullopt;
    return objekt->value("id", std::uint32_t(0));
}

std::optional<std::uint64_t> TapSitzung::knotenSerial(const std::string& name) {
    const auto objekt = knotenObjekt(name);
    if (!objekt) return std::nullopt;
    // PipeWire hands a global id out again once its node is gone, but not a serial, so the serial
    // tells a recreated node from the old one. A missing or non-numeric serial gives none.
    const auto serial = objekt->value("/info/props/object.serial"_json_pointer, nlohmann::json());
    if (!serial.is_number_unsigned()) return std::nullopt;
    return serial.get<std::uint64_t>();
}

// `weitere` is passed as one single argument and is not split at blanks.
std::optional<int> TapSitzung::ladeSenke(const std::string& name, const std::string& weitere) {
    std::vector<std::string> argv{"pactl", "load-module", "module-null-sink"};
    if (!weitere.empty()) argv.push_back(weitere);
    argv.push_back("sink_name=" + name);
    const Ausgabe geladen = fuehreAus(argv);
    if (geladen.code != 0) {
        ADD_FAILURE() << "pactl load-module " << name << ": " << geladen.err;
        return std::nullopt;
    }
    const int modul = std::atoi(geladen.out.c_str());
    // The sink counts as loaded only once its node shows up in pw-dump, so callers can use the
    // name right away.
    if (!test::waitUntil([&] { return knotenId(name).has_value(); }, 20s, test::Sleep{100ms})) {
        ADD_FAILURE() << name << " does not appear";
        return std::nullopt;
    }
    return modul;
}

std::optional<std::size_t> TapSitzung::warteAufZeile(const WatchedProcess& prozess,
                                                     const std::string& text, std::size_t ab) {
    std::size_t stelle = std::string::npos;
    test::waitUntil(
        [&] {
            // The whole output is searched again from `ab` each time. An `ab` beyond the present
            // end just finds nothing until more is printed; pass the last hit plus the text's
            // length to wait for the next one.
            stelle = prozess.out().find(text, ab);
            return stelle != std::string::npos;
        },
        30s, test::Sleep{20ms});
    if (stelle == std::string::npos) return std::nullopt;
    return stelle;
}

std::size_t TapSitzung::zaehle(const std::string& text, const std::string& teil) {
    std::size_t anzahl = 0;
    // Counts without overlap: "aa" is found once in "aaa". `teil` must not be empty, since its
    // length is the step that moves the search on.
    for (auto stelle = text.find(teil); stelle != std::string::npos;
         stelle = text.find(teil, stelle + teil.size())) {
        ++anzahl;
    }
    return anzahl;
}

}  // namespace tessora::systemton::testing
