// The system-audio tap on a scripted graph and capture: what it builds (the private sink, the
// moves or links of the tapped streams), how each failing step leaves nothing behind, how stop
// routes the streams back, how streams opened during a tap follow, the sweep of crash leftovers,
// and that the tap never takes Tessora's own sound.

#include "NorvKamera/speech/SystemtonQuelle.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/Log.h"
#include "base/Uuid.h"
#include "NorvKamera/interpreter/HandQueue.h"
#include "NorvKamera/speech/systemton/FakeAufnahme.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using platform::FakePipeWireGraph;
using platform::GraphNode;
using platform::GraphPortDirection;
using platform::GraphProps;
using platform::MetadataEntry;
using test::AufnahmeSkript;

constexpr const char* meeting = "org.example.meeting";

// Gives each test one scripted graph and one capture script that the taps made by quelle() share.
// The script and the graph outlive a tap, so a test can see what it left behind. Graph events that
// a running tap reacts to wait in queue until the test pumps it.
class SystemtonQuelleTest : public ::testing::Test {
protected:
    // A start needs a default output whose value is JSON with a name. Without this setup each
    // start with a matching program would end in "kein Ausgabegerät", as
    // WithoutAUsableOutputNothingIsMade shows.
    void SetUp() override {
        graph->addNode({.props = {{"node.name", "lautsprecher"}, {"media.class", "Audio/Sink"}}});
        graph->setDefault("default.audio.sink", R"({"name":"lautsprecher"})");
    }

    // An output stream of a program, with output ports of the given channels.
    std::uint32_t stream(const std::string& kennung, int pid,
                         std::vector<std::string> kanaele = {"FL", "FR"}, GraphProps mehr = {}) {
        GraphProps props{{"media.class", "Stream/Output/Audio"}, {"application.id", kennung},
                         {"application.process.id", std::to_string(pid)}};
        // merge leaves keys that are already there alone, so mehr can add properties but cannot
        // replace the three set above.
        props.merge(mehr);
        const auto id = graph->addNode({.props = props, .outputPorts = int(kanaele.size())});
        for (const auto& kanal : kanaele)
            graph->addPort({.node = id, .direction = GraphPortDirection::output, .channel = kanal});
        return id;
    }

    // stumm chooses the route: true moves the streams to the tap's sink, false links them beside
    // their own output. The wait is 0.05 s so that the steps that time out fail quickly, and the
    // sweep is off because its own test calls raeumeAuf directly.
    std::unique_ptr<SystemtonQuelle> quelle(bool stumm = true,
                                            std::vector<std::string> praefixe = {meeting}) {
        SystemtonQuelle::Dienste dienste{.graph = graph,
                                         .aufnahme = test::fakeAufnahme(skript),
                                         .wartezeit = 0.05,
                                         .aufraeumen = false,
                                         .warteschlange = queue};
        return std::make_unique<SystemtonQuelle>(
            SystemtonQuelle::Einstellung{std::move(praefixe), erkennung, original, stumm},
            std::move(dienste));
    }

    // Returns the entry with its type, not just the value, so a comparison also notices a value
    // put back under another type.
    std::optional<MetadataEntry> eintrag(std::uint32_t subject, const std::string& key) const {
        for (const auto& e : graph->snapshot()->defaults)
            if (e.subject == subject && e.key == key) return e;
        return std::nullopt;
    }

    // Nodes named like the tap's sinks, whoever made them.
    std::vector<std::string> tapSenken() const {
        std::vector<std::string> namen;
        for (const auto& node : graph->snapshot()->nodes) {
            const auto name = node.prop("node.name").value_or("");
            if (name.starts_with("tessora.systemton.")) namen.push_back(name);
        }
        return namen;
    }

    // Whether any "default" entry still routes a stream to a tap's sink.
    bool umgeleitet() const {
        return std::ranges::any_of(graph->snapshot()->defaults, [](const MetadataEntry& e) {
            return e.value.starts_with("tessora.systemton.");
        });
    }

    // Needs a tap's sink in the graph: at(0) throws without one and takes the first if there are
    // several. A channel the sink lacks gives noGraphID.
    std::uint32_t senkenEingang(const std::string& kanal) const {
        const auto snapshot = graph->snapshot();
        const auto* senke = snapshot->nodeByName(tapSenken().at(0));
        for (const auto& port : snapshot->ports)
            if (port.node == senke->id && port.direction == GraphPortDirection::input &&
                port.channel == kanal)
                return port.id;
        return platform::noGraphID;
    }

    // (output port, input port) of every link in the graph.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links() const {
        // Sorted, so a comparison with a sorted expectation does not depend on the order in which
        // the links were made.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> paare;
        for (const auto& link : graph->snapshot()->links)
            paare.emplace_back(link.outputPort, link.inputPort);
        std::ranges::sort(paare);
        return paare;
    }

    std::uint32_t port(std::uint32_t node, const std::string& kanal) const {
        for (const auto& p : graph->snapshot()->ports)
            if (p.node == node && p.channel == kanal) return p.id;
        return platform::noGraphID;
    }

    std::shared_ptr<FakePipeWireGraph> graph = std::make_shared<FakePipeWireGraph>();
    std::shared_ptr<AufnahmeSkript> skript = std::make_shared<AufnahmeSkript>();
    std::shared_ptr<test::HandQueue> queue = std::make_shared<test::HandQueue>("systemton");
    std::shared_ptr<TonRing> erkennung = std::make_shared<TonRing>(16384);
    std::shared_ptr<TonRing> original = std::make_shared<TonRing>(65536);
};

TEST_F(SystemtonQuelleTest, WithoutAMatchingProgramNothingIsMade) {
    stream("org.example.other", 815);
    auto tap = quelle();

    const auto result = tap->starte();

    // No matching program is a success with the value false, which the follower shows as waiting;
    // an error would put it into fehler. The search comes before anything is built, so neither a
    // node nor a capture exists.
    ASSERT_TRUE(result.hasValue());
    EXPECT_FALSE(*result);
    EXPECT_TRUE(graph->createdNodes.empty());
    EXPECT_TRUE(graph->metadataCalls.empty());
    EXPECT_EQ(skript->erstellt, 0);
    EXPECT_FALSE(tap->laeuft());
}

// Runs the same start muted and audible. The parameter changes nothing about the sink but its
// description.
class SenkenBeschreibung : public SystemtonQuelleTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(SenkenBeschreibung, StartBuildsThePrivateSinkAndCapturesIt) {
    const bool stumm = GetParam();
    stream(meeting, 4711);
    auto tap = quelle(stumm);

    ASSERT_TRUE(tap->starte().value());

    ASSERT_EQ(graph->createdNodes.size(), 1u);
    const auto& call = graph->createdNodes[0];
    EXPECT_EQ(call.factory, "adapter");
    const std::string name = call.props.at("node.name");
    ASSERT_TRUE(name.starts_with("tessora.systemton."));
    // Parsing and printing the id again must give the same text, which checks both that it is a
    // UUID and that it has the form that text() produces.
    const auto uuid = name.substr(std::string("tessora.systemton.").size());
    ASSERT_TRUE(base::Uuid::parse(uuid).has_value()) << name;
    EXPECT_EQ(base::Uuid::parse(uuid)->text(), uuid) << "upper case";
    // The whole map is compared, so an additional property fails as well. The null sink takes the
    // sound without playing it, which is what mutes a moved stream. The very low session priority
    // keeps the session manager from choosing it as the default output, and without linger it
    // disappears together with the client that made it.
    const GraphProps erwartet{
        {"factory.name", "support.null-audio-sink"},
        {"media.class", "Audio/Sink"},
        {"node.name", name},
        {"node.description", stumm ? "Tessora Zudadavizer" : "Tessora Transkript"},
        {"audio.position", "[ FL FR ]"},
        {"audio.rate", "48000"},
        {"priority.driver", "0"},
        {"priority.session", "-1000000"},
        {"tessora.intern", "true"},
        {"object.linger", "false"},
    };
    EXPECT_EQ(call.props, erwartet);

    EXPECT_EQ(tap->senkenName(), name);
    // The capture is pointed at the sink by the same name the streams are routed to. If the two
    // differed, the tap would run and hear nothing.
    EXPECT_EQ(skript->senke, name);
    EXPECT_TRUE(skript->verbunden);
    ASSERT_NE(skript->verarbeiter, nullptr);
    EXPECT_TRUE(tap->laeuft());
    EXPECT_EQ(tap->prozesse(), (std::vector<SystemtonAbgriff::Prozess>{{meeting, 4711}}));

    tap->stoppe();
    EXPECT_TRUE(tapSenken().empty());
    EXPECT_TRUE(skript->getrennt);
    EXPECT_FALSE(tap->laeuft());
    EXPECT_TRUE(tap->prozesse().empty());
    EXPECT_EQ(tap->senkenName(), "");
}

INSTANTIATE_TEST_SUITE_P(StummUndHoerbar, SenkenBeschreibung, ::testing::Bool());

// Each failing step with its error; whatever was made before it is gone again.
struct FehlerFall {
    const char* name;
    bool stumm;
    // Sets the one answer that is to fail, in the graph or in the capture script. It has to run
    // before starte, since everything it does not touch keeps answering with success.
    std::function<void(FakePipeWireGraph&, AufnahmeSkript&)> skripte;
    ZudadavizerFehler erwartet;
};

class StartFehler : public SystemtonQuelleTest, public ::testing::WithParamInterface<FehlerFall> {};

TEST_P(StartFehler, FailsWithItsTextAndLeavesNothing) {
    const auto& fall = GetParam();
    stream(meeting, 4711);
    fall.skripte(*graph, *skript);
    auto tap = quelle(fall.stumm);

    const auto result = tap->starte();

    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error(), fall.erwartet);
    // The same checks hold for each row, whichever step failed: no sink, no redirected stream, no
    // link, no connected capture, and a tap that reports itself as stopped. For a late failure
    // they prove that the earlier steps were undone.
    EXPECT_TRUE(tapSenken().empty());
    EXPECT_FALSE(umgeleitet());
    EXPECT_TRUE(graph->snapshot()->links.empty());
    EXPECT_FALSE(skript->verbunden);
    EXPECT_EQ(skript->verarbeiter, nullptr);
    EXPECT_FALSE(tap->laeuft());
    EXPECT_TRUE(tap->prozesse().empty());
    EXPECT_EQ(tap->senkenName(), "");
    EXPECT_EQ(tap->zaehlerAbholen().rahmen, 0);
}

// Fetches the message the constructor throws for a rate, so the table expects the real text
// without a copy of it. If the rate were accepted, "angenommen" would come back and the row would
// fail.
std::string resamplerText(double rate) {
    try {
        SystemtonQuelle::Verarbeiter(rate, std::make_shared<TonRing>(16), nullptr);
    } catch (const std::invalid_argument& fehler) {
        return fehler.what();
    }
    return "angenommen";
}

// The rows go through the start step by step: sink, its ports, connecting the capture, its format
// and rate, moving or linking, and the wait until it streams. LinkRefused needs stumm false,
// because a muted tap moves this stream and creates no link. NeverStreams fails last and so has
// the most to undo.
INSTANTIATE_TEST_SUITE_P(
    JederSchritt, StartFehler,
    ::testing::Values(
        FehlerFall{"SinkRefused", true, [](auto& g, auto&) { g.createNodeResult = -EACCES; },
                   ZudadavizerFehler::coreAudio("Systemton-Tap anlegen", -EACCES)},
        FehlerFall{"SinkPortsNeverAppear", true,
                   [](auto& g, auto&) {
                       // The node itself is created and only its ports vanish, so the wait for
                       // them runs out with -ETIMEDOUT. The ids are collected first because
                       // removing a port changes the list being walked.
                       g.onCreateNode = [&g](std::uint32_t id) {
                           std::vector<std::uint32_t> ports;
                           for (const auto& p : g.state().ports)
                               if (p.node == id) ports.push_back(p.id);
                           for (auto p : ports) g.removeGlobal(p);
                       };
                   },
                   ZudadavizerFehler::coreAudio("Systemton-Tap anlegen", -ETIMEDOUT)},
        FehlerFall{"CaptureRefused", true, [](auto&, auto& s) { s.verbindeResult = -EIO; },
                   ZudadavizerFehler::coreAudio("Systemton lesen", -EIO)},
        FehlerFall{"NoFormat", true, [](auto&, auto& s) { s.formatResult = -ETIMEDOUT; },
                   ZudadavizerFehler::coreAudio("Format des Systemtons", -ETIMEDOUT)},
        FehlerFall{"SixteenBit", true,
                   [](auto&, auto& s) { s.format = {test::spaS16, 16, false, 48000, 2}; },
                   ZudadavizerFehler::konfig("Systemton-Format 16 Bit, Flags " +
                                             std::to_string(test::spaS16))},
        FehlerFall{"RateZero", true, [](auto&, auto& s) { s.format.rate = 0; },
                   ZudadavizerFehler::konfig(resamplerText(0))},
        FehlerFall{"MoveRefused", true, [](auto& g, auto&) { g.metadataResult = -EPERM; },
                   ZudadavizerFehler::coreAudio("Aggregat-Gerät anlegen", -EPERM)},
        FehlerFall{"LinkRefused", false, [](auto& g, auto&) { g.createLinkResult = -ENOMEM; },
                   ZudadavizerFehler::coreAudio("Aggregat-Gerät anlegen", -ENOMEM)},
        FehlerFall{"NeverStreams", true, [](auto&, auto& s) { s.laufResult = -ETIMEDOUT; },
                   ZudadavizerFehler::coreAudio("Systemton starten", -ETIMEDOUT)}),
    [](const auto& info) { return std::string(info.param.name); });

// What routed the stream before the move, and what stop must leave.
struct RueckFall {
    const char* name;
    std::vector<MetadataEntry> vorher;  // subject 0 stands for the stream
};

class Rueckweg : public SystemtonQuelleTest, public ::testing::WithParamInterface<RueckFall> {};

TEST_P(Rueckweg, MutingMovesTheStreamAndStopPutsItBack) {
    const auto id = stream(meeting, 4711);
    // Puts the row's entries on the real stream id in place of subject 0, before the start, so the
    // tap finds them as the routing it has to remember.
    for (const auto& e : GetParam().vorher) graph->setDefault(e.key, e.value, e.type, id);
    auto tap = quelle(true);

    ASSERT_TRUE(tap->starte().value());
    const auto bewegt = eintrag(id, "target.object");
    ASSERT_TRUE(bewegt.has_value());
    EXPECT_EQ(bewegt->value, tap->senkenName());
    const auto& schreiben = graph->metadataCalls.back();
    EXPECT_EQ(schreiben.type, std::nullopt);
    EXPECT_TRUE(graph->snapshot()->links.empty()) << "moved, not linked";
    // Only what stop writes is of interest from here on, so the writes of the start are dropped.
    graph->metadataCalls.clear();

    tap->stoppe();

    // Builds the expected entry from the row with the stream's real id, including its type. A key
    // the row did not have must be absent again after the stop.
    const auto vorher = [&](const std::string& key) -> std::optional<MetadataEntry> {
        for (auto e : GetParam().vorher)
            if (e.key == key) return MetadataEntry{id, e.key, e.type, e.value};
        return std::nullopt;
    };
    EXPECT_EQ(eintrag(id, "target.object"), vorher("target.object"));
    EXPECT_EQ(eintrag(id, "target.node"), vorher("target.node"));
    // True for the OnlyTargetNode row alone. There the stop has to delete target.node and write it
    // again; in the Both row target.object is put back and target.node must not be deleted. A
    // write without a value is a deletion.
    const bool nurKnoten = !vorher("target.object") && vorher("target.node");
    const bool knotenNeu = std::ranges::any_of(graph->metadataCalls, [](const auto& c) {
        return c.key == "target.node" && !c.value;
    });
    EXPECT_EQ(knotenNeu, nurKnoten) << "only a target.node of its own is deleted and set again";
}

// ValueNotJson declares its value as JSON although it cannot be parsed. It has to come back
// character for character, so the old value must be kept as text and not read and written anew.
INSTANTIATE_TEST_SUITE_P(
    Vorher, Rueckweg,
    ::testing::Values(RueckFall{"Nothing", {}},
                      RueckFall{"TargetObject", {{0, "target.object", "Spa:Id", "123"}}},
                      RueckFall{"OnlyTargetNode", {{0, "target.node", "Spa:Id", "77"}}},
                      RueckFall{"Both", {{0, "target.object", "Spa:String:JSON", "kopfhoerer"},
                                         {0, "target.node", "Spa:Id", "77"}}},
                      RueckFall{"ValueNotJson",
                                {{0, "target.object", "Spa:String:JSON", "{kaputt"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A move the user made during the tap (in a mixer) is theirs: stop does not undo it.
TEST_F(SystemtonQuelleTest, StopLeavesAStreamTheUserMovedMeanwhile) {
    const auto id = stream(meeting, 4711);
    graph->setDefault("target.object", "123", "Spa:Id", id);
    auto tap = quelle(true);
    ASSERT_TRUE(tap->starte().value());

    // From here on the entry no longer names the tap's sink. Stop has to look at the present value
    // before it writes, or it would put the remembered "123" over the user's choice.
    graph->setDefault("target.object", "kopfhoerer", "Spa:String:JSON", id);
    tap->stoppe();

    EXPECT_EQ(eintrag(id, "target.object")->value, "kopfhoerer");
}

TEST_F(SystemtonQuelleTest, UnmutedLinksEachChannelBesideTheOwnOutput) {
    const auto stereo = stream(meeting, 4711, {"FL", "FR"});
    const auto mono = stream(meeting, 4711, {"MONO"});
    auto tap = quelle(false);

    ASSERT_TRUE(tap->starte().value());

    const auto fl = senkenEingang("FL");
    const auto fr = senkenEingang("FR");
    // A stereo stream gives one link per channel, while a mono port feeds both inputs of the sink.
    // That makes 2 + 2 = 4 links, and both streams belong to the same process.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erwartet{
        {port(stereo, "FL"), fl}, {port(stereo, "FR"), fr}, {port(mono, "MONO"), fl},
        {port(mono, "MONO"), fr}};
    std::ranges::sort(erwartet);
    EXPECT_EQ(links(), erwartet);
    // Without linger a link ends with the client that made it, so a crash does not leave the
    // program connected to the tap.
    for (const auto& call : graph->createdLinks) EXPECT_EQ(call.props.at("object.linger"), "false");
    EXPECT_TRUE(graph->metadataCalls.empty()) << "the streams keep their own routing";

    tap->stoppe();
    EXPECT_TRUE(graph->snapshot()->links.empty());
}

TEST_F(SystemtonQuelleTest, AStreamThatRefusesToMoveIsLinkedAndReportedOnce) {
    // node.dont-reconnect marks a stream that may not be moved. Even a muting tap then links it,
    // and the program stays audible.
    const auto id = stream(meeting, 4711, {"FL", "FR"}, {{"node.dont-reconnect", "true"}});
    base::LogCapture capture;
    auto tap = quelle(true);

    ASSERT_TRUE(tap->starte().value());
    // The second start replaces the first tap. Two links and not four show that the old ones went
    // with it, and the single log line shows that the tap remembers what it has already reported.
    ASSERT_TRUE(tap->starte().value());

    EXPECT_FALSE(eintrag(id, "target.object").has_value());
    EXPECT_EQ(links().size(), 2u);
    const auto meldungen = std::ranges::count_if(capture.entries(), [](const base::LogEntry& e) {
        return e.message ==
               "Systemton: org.example.meeting lässt sich nicht umleiten, bleibt hörbar";
    });
    EXPECT_EQ(meldungen, 1);
}

TEST_F(SystemtonQuelleTest, NewStreamsOfATappedProgramFollowWithoutARebuild) {
    stream(meeting, 4711);
    auto tap = quelle(true);
    ASSERT_TRUE(tap->starte().value());
    const auto senke = tap->senkenName();

    const auto neu = stream(meeting, 4711);
    const auto fremd = stream(meeting, 4712);  // another process: the follower rebuilds for it
    // The new streams are noticed on the queue, so nothing has happened to them before this pump.
    // pid 4711 is already tapped and its new stream is moved to the same sink; 4712 matches the
    // prefix but is left alone.
    queue->pumpe();

    ASSERT_TRUE(eintrag(neu, "target.object").has_value());
    EXPECT_EQ(eintrag(neu, "target.object")->value, senke);
    EXPECT_FALSE(eintrag(fremd, "target.object").has_value());
    EXPECT_EQ(graph->createdNodes.size(), 1u);
    EXPECT_EQ(tap->senkenName(), senke);

    // A stream that ends is forgotten: stop writes nothing to its id any more, which the daemon
    // may already have given to another node.
    graph->removeGlobal(neu);
    queue->pumpe();
    graph->metadataCalls.clear();
    tap->stoppe();
    // Looks for writes that set a value. A deletion for the ended stream would not count here.
    EXPECT_TRUE(std::ranges::none_of(graph->metadataCalls, [&](const auto& c) {
        return c.subject == neu && c.value;
    }));
    EXPECT_FALSE(umgeleitet());
}

TEST_F(SystemtonQuelleTest, PortsThatAppearAfterTheirStreamAreLinked) {
    stream(meeting, 4711);
    auto tap = quelle(false);
    ASSERT_TRUE(tap->starte().value());

    // The node is added without ports, and the pump after it lets the tap see it in that state.
    // There is nothing to link yet, so the tap has to come back to the stream when the port
    // appears.
    const auto neu = graph->addNode({.props = {{"media.class", "Stream/Output/Audio"},
                                               {"application.id", meeting},
                                               {"application.process.id", "4711"}}});
    queue->pumpe();
    const auto fl =
        graph->addPort({.node = neu, .direction = GraphPortDirection::output, .channel = "FL"});
    queue->pumpe();
    queue->pumpe();

    const auto alle = links();
    // The count has to be exactly one: the port is linked although it came late, and the further
    // pump does not link it a second time.
    EXPECT_EQ(std::ranges::count(alle, std::pair{fl, senkenEingang("FL")}), 1);
}

TEST_F(SystemtonQuelleTest, SweepRemovesWhatACrashLeftAndSparesOurLiveSink) {
    const auto alt = stream(meeting, 4711);
    graph->setDefault("target.object", "tessora.systemton.ALT", "", alt);
    graph->setDefault("target.node", "77", "Spa:Id", alt);
    // The leftover sink belongs to another client with another process id. That ownership sets it
    // apart from the LEBT sink below, which has the same name prefix but was created through our
    // own connection.
    const auto fremderClient = graph->addClient({{"pipewire.sec.pid", "1"}});
    const auto fremdeSenke = graph->addNode({.props = {{"node.name", "tessora.systemton.ALT"},
                                                       {"media.class", "Audio/Sink"}},
                                             .client = fremderClient});
    auto unsere = graph->createNode("adapter", {{"node.name", "tessora.systemton.LEBT"},
                                                {"media.class", "Audio/Sink"}});
    // This stream is routed to the sink that is still in use, and the next one to a device of the
    // user's choice. The sweep has to leave both entries as they are.
    const auto bewegt = stream("org.example.other", 815);
    graph->setDefault("target.object", "tessora.systemton.LEBT", "", bewegt);
    const auto gewaehlt = stream("org.example.third", 816);
    graph->setDefault("target.object", "kopfhoerer", "", gewaehlt);
    graph->metadataCalls.clear();
    base::LogCapture capture;

    SystemtonQuelle::raeumeAuf(*graph);

    // The complete list of destroyed ids is compared, so removing anything besides the leftover
    // sink would fail too.
    EXPECT_EQ(graph->destroyCalls, std::vector<std::uint32_t>{fremdeSenke});
    EXPECT_EQ(graph->snapshot()->node(fremdeSenke), nullptr);
    EXPECT_NE(graph->snapshot()->node(unsere.id()), nullptr);
    EXPECT_FALSE(eintrag(alt, "target.object").has_value());
    EXPECT_EQ(eintrag(alt, "target.node"), (MetadataEntry{alt, "target.node", "Spa:Id", "77"}));
    // The entry checked just above is present at the end, and this finds its deletion among the
    // writes. Together they show that the stream's older target.node was taken away and then
    // written again with its type and value.
    EXPECT_TRUE(std::ranges::any_of(graph->metadataCalls, [&](const auto& c) {
        return c.subject == alt && c.key == "target.node" && !c.value;
    })) << "target.node deleted before it is set again";
    EXPECT_EQ(eintrag(bewegt, "target.object")->value, "tessora.systemton.LEBT");
    EXPECT_EQ(eintrag(gewaehlt, "target.object")->value, "kopfhoerer");
    const auto zeilen = capture.entries();
    const auto hat = [&](const std::string& text) {
        return std::ranges::any_of(zeilen, [&](const auto& e) { return e.message == text; });
    };
    EXPECT_TRUE(hat("Systemton: übrig gebliebenes Gerät tessora.systemton.ALT entfernt"));
    EXPECT_TRUE(hat("Systemton: Umleitung von org.example.meeting aufgehoben"));
}

// Fault 1: the tap must never take Tessora's own sound, nor build on its own sink.
TEST_F(SystemtonQuelleTest, NeverTapsOurOwnStreams) {
    const std::string pid = std::to_string(::getpid());
    // This stream carries no process id of its own; it can be recognised by the client it belongs
    // to. The second one names a foreign process and is recognised by its tessora.intern mark.
    graph->addNode({.props = {{"media.class", "Stream/Output/Audio"},
                              {"application.id", "software.ombrelon.tessora"}},
                    .client = graph->ownClient()});
    graph->addNode({.props = {{"media.class", "Stream/Output/Audio"},
                              {"application.id", "software.ombrelon.tessora.vorschau"},
                              {"application.process.id", "4242"},
                              {"tessora.intern", "true"}}});
    // The three prefixes reach the streams in different ways: by our own process id, by the start
    // of the application id, and by the process id of the marked stream. Each would match if the
    // exclusion did not come first.
    for (const auto& praefix :
         std::vector<std::string>{"pid:" + pid, "software.ombrelon", "pid:4242"}) {
        auto tap = quelle(true, {praefix});
        const auto result = tap->starte();
        ASSERT_TRUE(result.hasValue()) << praefix;
        EXPECT_FALSE(*result) << praefix;
    }
    EXPECT_TRUE(graph->createdNodes.empty());
    EXPECT_TRUE(graph->metadataCalls.empty());
}

TEST_F(SystemtonQuelleTest, WithoutAUsableOutputNothingIsMade) {
    stream(meeting, 4711);
    // Three outputs that cannot be used: a default that is itself a tap's sink, a value that is a
    // bare word instead of JSON, and no default at all. All three end in the same error before a
    // node is created.
    for (const auto& ausgabe : std::vector<std::optional<std::string>>
         {std::optional<std::string>(
              R"({"name":"tessora.systemton.0F0E5A4C-7C9E-4C3B-9F0D-2B8E6A1D3C55"})"),
          std::optional<std::string>("lautsprecher"), std::optional<std::string>()}) {
        graph->setDefault("default.audio.sink", ausgabe);
        auto tap = quelle(true);
        const auto result = tap->starte();
        ASSERT_FALSE(result.hasValue()) << ausgabe.value_or("none");
        EXPECT_EQ(result.error(), ZudadavizerFehler::konfig("kein Ausgabegerät"));
    }
    EXPECT_TRUE(graph->createdNodes.empty());
}

TEST_F(SystemtonQuelleTest, StopIsSafeBeforeStartAndTwice) {
    stream(meeting, 4711);
    auto tap = quelle(true);
    // Stopping before the first start must do nothing, and the second stop in a row below must not
    // fail on a sink that is already gone.
    tap->stoppe();
    ASSERT_TRUE(tap->starte().value());
    tap->stoppe();
    tap->stoppe();
    EXPECT_TRUE(tapSenken().empty());
    EXPECT_FALSE(umgeleitet());
    EXPECT_FALSE(tap->laeuft());

    // Started again and dropped: the destructor stops it.
    ASSERT_TRUE(tap->starte().value());
    tap.reset();
    EXPECT_TRUE(tapSenken().empty());
    EXPECT_FALSE(umgeleitet());
}

TEST_F(SystemtonQuelleTest, CountersAreTakenThenZero) {
    stream(meeting, 4711);
    auto tap = quelle(true);
    EXPECT_EQ(tap->zaehlerAbholen().rahmen, 0);
    ASSERT_TRUE(tap->starte().value());

    // Interleaved stereo: six floats are three frames of two channels, 24 bytes in all. The
    // largest magnitude is that of -0.5, so the peak is 0.5 although the highest positive sample
    // is 0.25.
    const std::vector<float> daten{0.25f, 0.25f, -0.5f, -0.5f, 0.1f, 0.1f};
    const SystemtonQuelle::Verarbeiter::Puffer puffer{daten.data(),
                                                      std::uint32_t(daten.size() * 4), 2};
    // The test plays the capture and feeds the processor directly. The script holds the processor
    // only between a successful start and the moment the capture is disconnected.
    skript->verarbeiter->verarbeite(&puffer, 1);

    const auto erst = tap->zaehlerAbholen();
    EXPECT_EQ(erst.rahmen, 3);
    EXPECT_FLOAT_EQ(erst.spitze, 0.5f);
    // Taking the counters also resets them, so a second call without new sound has to return zero
    // for both frames and peak.
    const auto dann = tap->zaehlerAbholen();
    EXPECT_EQ(dann.rahmen, 0);
    EXPECT_EQ(dann.spitze, 0.0f);
}

}  // namespace
}  // namespace tessora
