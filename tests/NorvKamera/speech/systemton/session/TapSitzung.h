#pragma once
// What the session tests of the system-audio tap start from, inside the fresh private session
// each test runs in: two null sinks (the speaker "tessora-test-lautsprecher", the default, and
// the headphones "tessora-test-kopfhoerer"), the test tones made by sox in a folder of the test,
// and the clients the tests run: build/tools/systemton-probe, the meeting program and another
// program (pw-play), recordings of a sink (pw-record), pactl, pw-cli, pw-metadata, pw-link and
// check-tap.py. Every client is spawned without a shell, with our environment (the session's),
// and waited for with a deadline; a deadline is a generous bound for a broken run, never a
// measurement. Thread: the test's.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WatchedProcess.h"

namespace tessora::systemton::testing {

using microphone::testing::WatchedProcess;

inline constexpr const char* lautsprecher = "tessora-test-lautsprecher";
inline constexpr const char* kopfhoerer = "tessora-test-kopfhoerer";
inline constexpr const char* meetingId = "org.example.meeting";
// The players' node names, so the links of each can be told apart.
inline constexpr const char* meetingKnoten = "tessora-test-meeting";
inline constexpr const char* anderKnoten = "tessora-test-ander";

struct Ausgabe {
    bool beendet = false;  // within its deadline
    int code = -1;
    std::string out;
    std::string err;
};

class TapSitzung : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // A file in the test's folder.
    std::string pfad(const std::string& name) const { return m_ordner + "/" + name; }

    // A client run to its end; killed at the deadline.
    static Ausgabe fuehreAus(const std::vector<std::string>& argv,
                             std::chrono::milliseconds frist = std::chrono::seconds(20));
    // A client left running, its output collected.
    static std::unique_ptr<WatchedProcess> starte(const std::vector<std::string>& argv);
    static std::unique_ptr<WatchedProcess> probe(const std::vector<std::string>& argumente);

    // pw-play of `datei` as the meeting program (node `knoten`) or as another program.
    std::unique_ptr<WatchedProcess> meeting(const std::string& datei = "ton.wav",
                                            const std::string& knoten = meetingKnoten) const;
    std::unique_ptr<WatchedProcess> anderesProgramm() const;
    // Records what `senke` plays (its monitor) as one channel into `datei` for at least
    // `sekunden` seconds of sound, then ends the recorder. False when it did not come.
    bool nimmAuf(const std::string& senke, const std::string& datei, double sekunden) const;

    // check-tap.py with `argumente`: its "name value" lines.
    static std::map<std::string, double> checkTap(const std::vector<std::string>& argumente);
    // The two levels of `datei` from 0.5 s to 0.5 s + `sekunden`, in dBFS.
    struct Pegel {
        double ton440 = 0;
        double ton1000 = 0;
    };
    static Pegel pegel(const std::string& datei, double sekunden);

    // Writes default.configured.audio.sink and waits until the session manager follows.
    static bool setzeAusgabe(const std::string& senke);
    // The node names the ports of node `von` are linked to (pw-link -l).
    static std::vector<std::string> verbundenMit(const std::string& von);
    // True once node `von` plays only into nodes whose names begin with `ziel`.
    static bool warteAufVerbindung(const std::string& von, const std::string& ziel);

    // pw-cli ls Node and pw-metadata -n default as printed.
    static std::string knoten();
    static std::string metadaten();
    // The global id and the object.serial of the node named `name`; none without it.
    static std::optional<std::uint32_t> knotenId(const std::string& name);
    static std::optional<std::uint64_t> knotenSerial(const std::string& name);
    // A sink of the test: its pactl module index.
    static std::optional<int> ladeSenke(const std::string& name, const std::string& weitere = {});

    // Waits until `prozess` printed `text` at or after byte `ab` of its stdout; where it begins.
    static std::optional<std::size_t> warteAufZeile(const WatchedProcess& prozess,
                                                    const std::string& text, std::size_t ab = 0);
    static std::size_t zaehle(const std::string& text, const std::string& teil);

private:
    std::string m_ordner;
};

}  // namespace tessora::systemton::testing
