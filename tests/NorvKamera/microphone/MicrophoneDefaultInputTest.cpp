// The default-input switcher on a scripted graph: takeover, giving back, the crash recovery
// through the user defaults, the conflict with a program that keeps switching, and bad input.

#include "NorvKamera/microphone/MicrophoneDefaultInput.h"

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "base/UserDefaults.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using platform::FakePipeWireGraph;
using platform::GraphNode;

// Node name the switcher is expected to write as the default. The fixture adds a source under it,
// because update() writes nothing when the graph has no such node.
constexpr const char* virtualUID = "3FE82EB7-ABF5-498D-A08F-932A025039DE";
constexpr const char* builtInUID = "alsa_input.pci-0000_00_1f.3.analog-stereo";
constexpr const char* headsetUID = "alsa_input.usb-Headset-00.mono-fallback";
constexpr const char* webcamUID = "alsa_input.usb-Webcam-02.analog-stereo";
// The key the switcher writes. The default it reads as current is default.audio.source, a separate
// entry, and the fixture's metadata hook carries a value from one to the other.
constexpr const char* configuredKey = "default.configured.audio.source";

// Does no escaping, so it suits uids without quotes or backslashes. UIDIsWrittenAsJson spells its
// expected JSON out by hand for that reason.
std::string named(const std::string& uid) { return "{\"name\":\"" + uid + "\"}"; }

// The uid doubles as the display name and the id is 0 for each device, so the tests tell devices
// apart by uid and transport.
AudioInputDevice input(const std::string& uid, std::uint32_t transport) {
    return AudioInputDevice{.id = 0, .uid = uid, .name = uid, .sampleRate = 48000, .channels = 1,
                            .transportType = transport};
}

const AudioInputDevice builtIn = input(builtInUID, transportType::builtIn);
const AudioInputDevice headset = input(headsetUID, transportType::usb);
const AudioInputDevice webcam = input(webcamUID, transportType::usb);

// Holds the graph, the stored defaults and the clock that one switcher works on. A test plays the
// other programs by changing the default behind the switcher's back, then looks at what was
// written, stored and logged.
class MicrophoneDefaultInputTest : public ::testing::Test {
protected:
    MicrophoneDefaultInputTest() {
        // The graph has nodes for these four sources from the start. Which devices count as
        // plugged in is decided by the input list a test passes to update().
        for (const char* uid : {virtualUID, builtInUID, headsetUID, webcamUID}) addSource(uid);
        // The session manager: the configured default becomes the default.
        graph.onSetMetadata = [this](const FakePipeWireGraph::MetadataCall& call) {
            // The hook runs inside the switcher's own write, so current() already shows the new
            // default when update() returns and no test has to wait.
            if (call.key == configuredKey) graph.setDefault("default.audio.source", call.value);
        };
    }

    void addSource(const std::string& uid) {
        GraphNode node;
        node.props = {{"media.class", "Audio/Source"}, {"node.name", uid}, {"audio.channels", "1"}};
        graph.addNode(std::move(node));
    }
    // Sets the default directly instead of through the metadata call, so it adds nothing to
    // metadataCalls. The counts in the tests are therefore writes by the switcher alone.
    void setCurrent(const std::string& uid) { graph.setDefault("default.audio.source", named(uid)); }
    // Returns the raw JSON, to be compared with named(uid), or an empty string when the graph has
    // no such default.
    std::string current() const {
        return graph.snapshot()->defaultValue("default.audio.source").value_or("");
    }

    // Built on first use, so a test can first put stored defaults and a current default in place,
    // as a previous run would have left them. The clock lambda reads the member at each call, so
    // changing now takes effect on a switcher that already exists.
    MicrophoneDefaultInput& switcher() {
        if (!m_switcher)
            m_switcher = std::make_unique<MicrophoneDefaultInput>(defaults, graph, [this] { return now; });
        return *m_switcher;
    }

    // Keeps "no readable flag" (nullopt) apart from a stored false. A failed takeover must leave
    // the former, a give-back the latter.
    std::optional<bool> ownsFlag() const {
        auto flag = defaults.flag(MicrophoneDefaultInput::ownsDefaultKey);
        return flag ? std::optional<bool>(*flag) : std::nullopt;
    }
    // Compares whole lines, made of level, category and message, so a changed word or number in a
    // message fails the test.
    bool logged(const std::string& line) const {
        const auto lines = capture.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    FakePipeWireGraph graph;
    base::UserDefaults defaults;
    double now = 1000;
    base::LogCapture capture;

private:
    // Declared last and so destroyed first, before the graph, the defaults and the clock value
    // that were handed to it.
    std::unique_ptr<MicrophoneDefaultInput> m_switcher;
};

TEST_F(MicrophoneDefaultInputTest, FirstRunTakesTheDefaultOverAndRemembersTheRealOne) {
    setCurrent(builtInUID);
    // The headset comes first in the list while the built-in microphone is the current default.
    // The remembered uid therefore has to come from the graph and not from the first list entry.
    EXPECT_TRUE(switcher().update(true, {headset, builtIn}));

    ASSERT_EQ(graph.metadataCalls.size(), 1u);
    const auto& call = graph.metadataCalls[0];
    // PipeWire keeps its default nodes as metadata of subject 0 with a JSON type, so the value has
    // to be an object with a name, not the bare node name.
    EXPECT_EQ(call.subject, 0u);
    EXPECT_EQ(call.key, configuredKey);
    EXPECT_EQ(call.type, std::optional<std::string>("Spa:String:JSON"));
    EXPECT_EQ(call.value, std::optional<std::string>(named(virtualUID)));

    EXPECT_EQ(switcher().realUID(), std::optional<std::string>(builtInUID));
    EXPECT_EQ(defaults.text(MicrophoneDefaultInput::realDefaultKey).valueOr(""), builtInUID);
    EXPECT_TRUE(switcher().owns());
    EXPECT_EQ(ownsFlag(), std::optional<bool>(true));
    // The takeover is stamped with the injected clock, which starts at 1000.
    EXPECT_EQ(switcher().takeovers(), std::vector<double>{1000});
    EXPECT_TRUE(logged(std::string("notice microphone Echtes Standard-Mikrofon: ") + builtInUID));
    EXPECT_TRUE(logged(std::string("notice microphone Standard-Mikrofon: Tessora (vorher ") +
                       builtInUID + ")"));

    // Already the default: nothing more is written, nothing changed.
    EXPECT_FALSE(switcher().update(true, {headset, builtIn}));
    EXPECT_EQ(graph.metadataCalls.size(), 1u);
    EXPECT_EQ(switcher().takeovers().size(), 1u);
}

// Another program switches the default back after every takeover.
struct SwitchingCase {
    const char* name;
    double secondsBetweenUpdates;
    int updates;
    bool conflict;
    std::size_t takeoverCalls;
};

class MicrophoneDefaultInputSwitching : public MicrophoneDefaultInputTest,
                                        public ::testing::WithParamInterface<SwitchingCase> {};

// With 1 s steps the takeovers happen at 1000, 1001, 1002 and 1003. The update at 1004 finds four
// of them in the last 20 s, writes nothing and sets the conflict. With 6 s steps the fifth update,
// at 1024, finds three (1006, 1012, 1018) and may go on, so eight updates give eight writes.
TEST_P(MicrophoneDefaultInputSwitching, GivesUpAfterFourTakeoversWithinTwentySeconds) {
    const auto& c = GetParam();
    setCurrent(builtInUID);
    bool changed = false;
    for (int i = 0; i < c.updates; ++i) {
        changed = switcher().update(true, {builtIn, headset});
        // Moves the default away after each update. Without it the next update would find the
        // virtual microphone in place and have nothing to take over.
        setCurrent(headsetUID);  // the other program
        now += c.secondsBetweenUpdates;
    }
    // The fourth takeover alone sets no conflict. It takes a fifth attempt, which is why the case
    // with four updates expects false.
    EXPECT_EQ(switcher().conflict(), c.conflict);
    EXPECT_EQ(graph.metadataCalls.size(), c.takeoverCalls);
    // Comparing with c.conflict checks both ways: the error line must be there in a conflict and
    // must be missing otherwise.
    EXPECT_EQ(logged("error microphone Standard-Mikrofon: ein anderes Programm stellt es immer "
                     "wieder um, Tessora gibt nach"),
              c.conflict);
    if (c.conflict) {
        EXPECT_TRUE(changed) << "the update that sets the conflict reports a change";
        EXPECT_EQ(current(), named(headsetUID)) << "the default stays with the other program";
        // While in conflict no takeover is tried, however much later.
        now += 3600;
        // An hour is longer than the 20 s window and the minute for which takeovers are
        // remembered, so only the conflict itself can still hold the switcher back.
        switcher().update(true, {builtIn, headset});
        EXPECT_EQ(graph.metadataCalls.size(), c.takeoverCalls);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneDefaultInputSwitching,
    ::testing::Values(SwitchingCase{"fifthWithinTwentySeconds", 1.0, 5, true, 4},
                      // Takeovers 6 s apart: never four within 20 s.
                      SwitchingCase{"slowSwitching", 6.0, 8, false, 8},
                      SwitchingCase{"fourAreAllowed", 1.0, 4, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneDefaultInputTest, TakeoversAreRememberedForAMinuteOnly) {
    setCurrent(builtInUID);
    for (double t : {0.0, 30.0, 61.0}) {
        now = 1000 + t;
        switcher().update(true, {builtIn});
        // Undoes the takeover so that the next round has to make another one. At 1061 the entry
        // from 1000 is 61 s old and dropped, while the one from 1030 is 31 s old and stays.
        setCurrent(builtInUID);
    }
    EXPECT_EQ(switcher().takeovers(), (std::vector<double>{1030, 1061}));
}

TEST_F(MicrophoneDefaultInputTest, NewInputsEmptyTheTakeoversButKeepTheConflict) {
    setCurrent(builtInUID);
    // Four rounds take over, at 1000 to 1003, and the fifth runs into the conflict.
    for (int i = 0; i < 5; ++i) {
        switcher().update(true, {builtIn});
        setCurrent(builtInUID);
        now += 1;
    }
    ASSERT_TRUE(switcher().conflict());
    // Four entries and not five: the attempt that ends in the conflict is not recorded as a
    // takeover.
    ASSERT_EQ(switcher().takeovers().size(), 4u);

    // The changed list empties the record of takeovers, which by itself would allow a new one. The
    // conflict is kept separately, so the number of writes stays at four.
    switcher().update(true, {builtIn, headset});  // a headset is plugged in
    EXPECT_TRUE(switcher().takeovers().empty());
    EXPECT_TRUE(switcher().conflict());
    EXPECT_EQ(graph.metadataCalls.size(), 4u);

    // Only a reset (the user changed the setting) ends the conflict.
    switcher().reset();
    EXPECT_FALSE(switcher().conflict());
    switcher().update(true, {builtIn, headset});
    // The fifth write is the first one after the reset. It shows that update() takes over again
    // without a new switcher.
    EXPECT_EQ(graph.metadataCalls.size(), 5u);
    EXPECT_EQ(current(), named(virtualUID));
}

// update(false) after a takeover: where the default goes back to.
struct GiveBackCase {
    const char* name;
    std::vector<AudioInputDevice> inputsAtGiveBack;
    std::string target;
};

class MicrophoneDefaultInputGiveBack : public MicrophoneDefaultInputTest,
                                       public ::testing::WithParamInterface<GiveBackCase> {};

// The headset is the real default in each case. While it is still listed it gets the default back.
// With {webcam, builtIn} it is gone and the built-in microphone wins although the webcam comes
// first. With {webcam} the first input is what remains.
TEST_P(MicrophoneDefaultInputGiveBack, GivesTheDefaultBackWhenNoLongerWanted) {
    const auto& c = GetParam();
    setCurrent(headsetUID);
    switcher().update(true, {builtIn, headset, webcam});
    ASSERT_EQ(current(), named(virtualUID));
    ASSERT_EQ(switcher().realUID(), std::optional<std::string>(headsetUID));

    switcher().update(false, c.inputsAtGiveBack);
    EXPECT_EQ(current(), named(c.target));
    // The give-back uses the same metadata write as the takeover. Checking the last call as well
    // as current() shows the switcher asked for this target itself.
    EXPECT_EQ(graph.metadataCalls.back().value, std::optional<std::string>(named(c.target)));
    EXPECT_FALSE(switcher().owns());
    EXPECT_EQ(ownsFlag(), std::optional<bool>(false));
    EXPECT_TRUE(logged("notice microphone Standard-Mikrofon zurück auf " + c.target + " (0)"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneDefaultInputGiveBack,
    ::testing::Values(GiveBackCase{"toTheRealDefault", {builtIn, headset, webcam}, headsetUID},
                      GiveBackCase{"toTheFirstBuiltIn", {webcam, builtIn}, builtInUID},
                      GiveBackCase{"toTheFirstInput", {webcam}, webcamUID}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries the stored uid if it is among the inputs, then the first built-in device, then the first
// input. The first check lists the built-in device ahead of the headset to show that the stored
// uid outranks it. An empty list gives no target even with a stored uid.
TEST(MicrophoneDefaultInputRestoreTarget, FirstMatchWins) {
    using T = std::optional<std::string>;
    EXPECT_EQ(MicrophoneDefaultInput::restoreTarget(T(headsetUID), {builtIn, headset}), T(headsetUID));
    EXPECT_EQ(MicrophoneDefaultInput::restoreTarget(T("gone"), {webcam, builtIn}), T(builtInUID));
    EXPECT_EQ(MicrophoneDefaultInput::restoreTarget(std::nullopt, {webcam, headset}), T(webcamUID));
    EXPECT_EQ(MicrophoneDefaultInput::restoreTarget(T(headsetUID), {}), std::nullopt);
}

TEST_F(MicrophoneDefaultInputTest, UserChoseAnotherDefaultMeanwhile) {
    setCurrent(builtInUID);
    switcher().update(true, {builtIn, headset});
    setCurrent(headsetUID);  // the user, in the sound settings

    // The default is no longer the virtual microphone, so there is nothing to give back. The
    // switcher instead learns the headset as the real default, and owns() stays true because no
    // give-back took place.
    switcher().update(false, {builtIn, headset});
    EXPECT_EQ(graph.metadataCalls.size(), 1u) << "nothing is written over the user's choice";
    EXPECT_EQ(current(), named(headsetUID));
    EXPECT_TRUE(switcher().owns());
    EXPECT_EQ(switcher().realUID(), std::optional<std::string>(headsetUID));
}

// Only the real default is stored, with no ownership flag. restoreRealDefault() has to go by the
// virtual microphone being the default, not by owns(), or the system would be left on it after the
// quit.
TEST_F(MicrophoneDefaultInputTest, QuitGivesTheDefaultBackEvenWhenThisRunDidNotTakeIt) {
    defaults.setText(MicrophoneDefaultInput::realDefaultKey, headsetUID);
    setCurrent(virtualUID);
    ASSERT_FALSE(switcher().owns());

    switcher().restoreRealDefault({builtIn, headset});
    EXPECT_EQ(current(), named(headsetUID));
    EXPECT_FALSE(switcher().owns());
}

TEST_F(MicrophoneDefaultInputTest, QuitGivesBackAConfiguredDefaultTheSessionManagerHasNotMovedYet) {
    defaults.setText(MicrophoneDefaultInput::realDefaultKey, headsetUID);
    setCurrent(builtInUID);
    // The two keys disagree here: the default in use is the built-in microphone, the configured
    // one the virtual microphone. Looking at the first alone would leave the virtual microphone
    // configured, for the session manager to pick later.
    graph.setDefault("default.configured.audio.source", named(virtualUID));

    switcher().restoreRealDefault({builtIn, headset});
    ASSERT_FALSE(graph.metadataCalls.empty());
    EXPECT_EQ(graph.metadataCalls.back().key, "default.configured.audio.source");
    EXPECT_EQ(graph.metadataCalls.back().value, std::optional<std::string>(named(headsetUID)));
}

TEST_F(MicrophoneDefaultInputTest, QuitWhileOwningRecordsThatOwningEnded) {
    setCurrent(builtInUID);
    switcher().update(true, {builtIn});
    switcher().restoreRealDefault({builtIn});
    EXPECT_EQ(current(), named(builtInUID));
    EXPECT_EQ(ownsFlag(), std::optional<bool>(false));

    // Quit with another device as the default changes nothing there.
    const auto calls = graph.metadataCalls.size();
    // The first call already moved the default to the built-in microphone, so the second finds no
    // virtual microphone to replace. Calling it twice is therefore harmless.
    switcher().restoreRealDefault({builtIn});
    EXPECT_EQ(graph.metadataCalls.size(), calls);
}

TEST_F(MicrophoneDefaultInputTest, CrashRecoveryGivesBackTheStoredRealDefault) {
    // The previous run crashed while owning; the session manager fell back to the headset.
    defaults.setText(MicrophoneDefaultInput::realDefaultKey, builtInUID);
    defaults.setFlag(MicrophoneDefaultInput::ownsDefaultKey, true);
    setCurrent(virtualUID);

    // No inputs yet: nothing to give back to, the stored device and the recovery stay.
    EXPECT_FALSE(switcher().update(false, {}));
    EXPECT_TRUE(graph.metadataCalls.empty());
    EXPECT_EQ(switcher().realUID(), std::optional<std::string>(builtInUID));
    EXPECT_TRUE(switcher().owns());

    // With inputs the stored device wins over the current default, and the default goes back.
    setCurrent(headsetUID);
    // Outside a recovery the current headset would be learned as the real default, as in
    // UserChoseAnotherDefaultMeanwhile. The stored ownership flag makes the stored uid win here.
    switcher().update(false, {headset, builtIn});
    EXPECT_EQ(switcher().realUID(), std::optional<std::string>(builtInUID));
    setCurrent(virtualUID);
    switcher().update(false, {headset, builtIn});
    EXPECT_EQ(current(), named(builtInUID));
    EXPECT_EQ(ownsFlag(), std::optional<bool>(false));
}

TEST_F(MicrophoneDefaultInputTest, RecoveryForgetsAStoredDeviceThatIsGone) {
    defaults.setText(MicrophoneDefaultInput::realDefaultKey, "alsa_input.unplugged");
    defaults.setFlag(MicrophoneDefaultInput::ownsDefaultKey, true);
    setCurrent(headsetUID);
    // The stored uid is not among the inputs, so the current default replaces it. The built-in
    // device is listed first, so getting the headset shows that the uid came from the graph and
    // not from the fallback order.
    EXPECT_TRUE(switcher().update(false, {builtIn, headset}));
    EXPECT_EQ(switcher().realUID(), std::optional<std::string>(headsetUID));
}

TEST_F(MicrophoneDefaultInputTest, FailedSetIsLoggedAndNotCountedAsTakeover) {
    setCurrent(builtInUID);
    graph.metadataResult = -EPIPE;
    switcher().update(true, {builtIn});
    EXPECT_TRUE(logged("error microphone Standard-Mikrofon lässt sich nicht setzen: -32"));
    // A failed write leaves no timestamp, so repeated failures cannot add up to a conflict.
    EXPECT_TRUE(switcher().takeovers().empty());
    EXPECT_FALSE(switcher().owns());
    // Absent and not false: a flag is not written until the default has really been taken.
    EXPECT_FALSE(ownsFlag().has_value());

    // The next update tries again.
    graph.metadataResult = 0;
    switcher().update(true, {builtIn});
    EXPECT_EQ(current(), named(virtualUID));
    EXPECT_TRUE(switcher().owns());
}

TEST_F(MicrophoneDefaultInputTest, MissingVirtualMicrophoneChangesNothing) {
    // Removes the node the constructor added. The input list is left as usual, so the missing
    // graph node is what stops the takeover, which would otherwise name a source that does not
    // exist.
    graph.removeNode(graph.snapshot()->nodeByName(virtualUID)->id);
    setCurrent(builtInUID);
    switcher().update(true, {builtIn});
    EXPECT_TRUE(graph.metadataCalls.empty());
    EXPECT_FALSE(switcher().owns());
}

// A default that does not parse counts as no default: the real default stays unknown, and the
// takeover still happens (the virtual microphone is not the default).
TEST_F(MicrophoneDefaultInputTest, DefaultThatIsNotJsonCountsAsNone) {
    // In turn a bare node name, an object cut off in the middle, a name that is a number, and JSON
    // that is not an object.
    for (const char* value : {"alsa_input.pci", "{\"name\":", "{\"name\":5}", "[]"}) {
        SCOPED_TRACE(value);
        capture.clear();
        MicrophoneDefaultInput fresh(defaults, graph, [this] { return now; });
        graph.setDefault("default.audio.source", std::string(value));
        // False although a takeover happens: the result does not report the takeover itself. In
        // the first-run test it is true, where a real default is learned as well.
        EXPECT_FALSE(fresh.update(true, {builtIn}));
        EXPECT_EQ(fresh.realUID(), std::nullopt);
        EXPECT_EQ(current(), named(virtualUID));
        EXPECT_TRUE(logged("notice microphone Standard-Mikrofon: Tessora (vorher -)"));
        // Ends the ownership in the shared defaults. Otherwise the switcher of the next round
        // would start with the flag set, as after a crash.
        fresh.restoreRealDefault({builtIn});
    }
}

TEST_F(MicrophoneDefaultInputTest, DefaultsOfTheWrongKindReadAsAbsent) {
    defaults.setInteger(MicrophoneDefaultInput::realDefaultKey, 5);
    // Text that reads "true" is not turned into a flag. Taking it for one would start a crash
    // recovery that nothing calls for.
    defaults.setText(MicrophoneDefaultInput::ownsDefaultKey, "true");
    EXPECT_EQ(switcher().realUID(), std::nullopt);
    EXPECT_FALSE(switcher().owns());

    // The first real value replaces the broken one.
    setCurrent(builtInUID);
    switcher().update(true, {builtIn});
    EXPECT_EQ(defaults.text(MicrophoneDefaultInput::realDefaultKey).valueOr(""), builtInUID);
    EXPECT_EQ(ownsFlag(), std::optional<bool>(true));
}

TEST_F(MicrophoneDefaultInputTest, UIDIsWrittenAsJson) {
    // A node name with a quote and a backslash still gives valid JSON.
    const std::string odd = "alsa_input.\"odd\\name";
    addSource(odd);
    setCurrent(builtInUID);
    switcher().update(true, {builtIn});
    // The built-in microphone that was the real default is not in this list, so the odd device is
    // chosen as the first built-in one and its name goes through the JSON writer.
    switcher().restoreRealDefault({input(odd, transportType::builtIn)});
    EXPECT_EQ(graph.metadataCalls.back().value,
              std::optional<std::string>("{\"name\":\"alsa_input.\\\"odd\\\\name\"}"));
}

}  // namespace
}  // namespace tessora
