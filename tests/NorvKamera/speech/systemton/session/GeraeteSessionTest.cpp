// The device listing and the audio property observer on the real registry of a fresh session:
// systemton-probe --beobachte prints the events a user's actions cause, --geraete lists the
// sources a user sees (not the virtual microphone, no sinks).
// Thread: the test's.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "TapSitzung.h"
#include "WaitUntil.h"

namespace tessora::systemton::testing {
namespace {

using namespace std::chrono_literals;

// Runs the probe to its end with --geraete and reads its standard output as one JSON object per
// line. The checks are EXPECTs because a function that returns a value cannot use ASSERT, so a bad
// line fails the test while the remaining objects still reach the caller.
std::vector<nlohmann::json> geraete() {
    const Ausgabe liste = TapSitzung::fuehreAus({SYSTEMTON_PROBE, "--geraete"});
    EXPECT_EQ(liste.code, 0) << liste.err;
    std::vector<nlohmann::json> objekte;
    std::istringstream zeilen(liste.out);
    std::string zeile;
    while (std::getline(zeilen, zeile)) {
        // With exceptions off, a malformed line yields a discarded value, which is_object() then
        // rejects.
        auto objekt = nlohmann::json::parse(zeile, nullptr, false);
        EXPECT_TRUE(objekt.is_object()) << zeile;
        if (objekt.is_object()) objekte.push_back(std::move(objekt));
    }
    return objekte;
}

// Each call runs the probe anew, so polling it sees the registry as it is at that moment. An
// object without a uid counts as "".
std::optional<nlohmann::json> geraet(const std::string& uid) {
    for (const auto& objekt : geraete()) {
        if (objekt.value("uid", "") == uid) return objekt;
    }
    return std::nullopt;
}

using GeraeteSession = TapSitzung;

TEST_F(GeraeteSession, ObserverSeesDevicesComeAndGoAndTheListFollows) {
    auto beobachter = probe({"--beobachte", "120"});
    ASSERT_TRUE(warteAufZeile(*beobachter, "bereit\n")) << beobachter->err();

    // The mark is taken before the action, since the event may be printed before the action's call
    // returns.
    std::size_t ab = beobachter->out().size();
    const auto modul = ladeSenke("tessora-test-quelle", "media.class=Audio/Source/Virtual");
    ASSERT_TRUE(modul);
    EXPECT_TRUE(warteAufZeile(*beobachter, "dev#\n", ab)) << beobachter->out();
    // a slow registry lists the new source a little after the event
    std::optional<nlohmann::json> quelle;
    // The predicate keeps the object that ended the wait, so the checks below need no further
    // listing.
    ASSERT_TRUE(test::waitUntil([&] { return (quelle = geraet("tessora-test-quelle")).has_value(); },
                                20s, test::Sleep{200ms}));
    // The defaults turn a missing key into a failed comparison instead of an exception.
    EXPECT_EQ(quelle->value("channels", 0), 2);
    EXPECT_EQ(quelle->value("sampleRate", 0), 48000);
    EXPECT_EQ(quelle->value("transportType", ""), "virt");
    EXPECT_TRUE(quelle->contains("id") && quelle->contains("name")) << quelle->dump();

    // Without a new mark, the "dev#" printed for the loading would satisfy the wait for the
    // unloading.
    ab = beobachter->out().size();
    ASSERT_EQ(fuehreAus({"pactl", "unload-module", std::to_string(*modul)}).code, 0);
    EXPECT_TRUE(warteAufZeile(*beobachter, "dev#\n", ab)) << beobachter->out();
    EXPECT_TRUE(test::waitUntil([] { return !geraet("tessora-test-quelle"); }, 20s,
                                test::Sleep{200ms}));

    ab = beobachter->out().size();
    ASSERT_TRUE(setzeAusgabe(kopfhoerer));
    EXPECT_TRUE(warteAufZeile(*beobachter, "sOut\n", ab)) << beobachter->out();
    EXPECT_EQ(beobachter->terminate(), base::ExitStatus{}) << beobachter->err();
}

TEST_F(GeraeteSession, ListLeavesOutTheVirtualMicrophoneAndSinks) {
    const std::string eingang = "tessora-test-vm-eingang";
    // One loopback gives two nodes to leave out: a sink on its capture side and, on its playback
    // side, a source bearing the virtual microphone's name.
    auto mikrofon = starte({"pw-loopback", "--capture-props=media.class=Audio/Sink node.name=" + eingang,
                            "--playback-props=media.class=Audio/Source node.name=" +
                                std::string(virtualMicrophoneUID)});
    // The microphone must be in the graph before the listing, or its absence there would prove
    // nothing.
    ASSERT_TRUE(test::waitUntil([&] { return knotenId(virtualMicrophoneUID).has_value(); }, 20s,
                                test::Sleep{100ms}))
        << mikrofon->err();
    // a real source beside it, so an empty list cannot pass
    ASSERT_TRUE(ladeSenke("tessora-test-quelle", "media.class=Audio/Source/Virtual"));
    ASSERT_TRUE(test::waitUntil([] { return geraet("tessora-test-quelle").has_value(); }, 20s,
                                test::Sleep{200ms}));

    for (const auto& objekt : geraete()) {
        const std::string uid = objekt.value("uid", "");
        EXPECT_NE(uid, virtualMicrophoneUID);
        EXPECT_NE(uid, eingang);
        EXPECT_NE(uid, lautsprecher);
        EXPECT_NE(uid, kopfhoerer);
    }
}

}  // namespace
}  // namespace tessora::systemton::testing
