// Which programs a tap takes: output streams grouped by process id, matched by "pid:" entries
// and identifier prefixes (aliases and Flatpak ids through Programmkennung), our own streams
// never, other node kinds and odd props without a crash.

#include "NorvKamera/speech/SystemtonTreffer.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "NorvKamera/speech/Programmkennung.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

using platform::GraphNode;
using platform::GraphObject;
using platform::GraphProps;
using platform::GraphSnapshot;

// The pid is held as text because props carry pids as strings. It has to be the running test's
// real pid, so that the code under test can recognise the stream as its own.
const std::string eigenePid = std::to_string(::getpid());

// A node and, optionally, the client that made it (given the id 1000 + the node's id).
struct Knoten {
    // Expected results name streams by this id, so ids are kept distinct within one case.
    std::uint32_t id;
    GraphProps props;
    // Without a value, schnappschuss leaves the node's client field untouched and adds nothing to
    // the snapshot's client list.
    std::optional<GraphProps> client{};
};

// Adds the class that makes a node count as an output stream. Cases about other node kinds write
// their props by hand instead.
GraphProps ausgabe(GraphProps props) {
    props.emplace("media.class", "Stream/Output/Audio");
    return props;
}

// Nodes are pushed in the order of the vector, and the expected order of programs and stream ids
// in the table rests on that.
GraphSnapshot schnappschuss(const std::vector<Knoten>& knoten) {
    GraphSnapshot snapshot;
    snapshot.connected = true;
    for (const Knoten& k : knoten) {
        GraphNode node;
        node.id = k.id;
        node.props = k.props;
        if (k.client) {
            // Node 5 gets client 1005. The node ids used here stay far below 1000, so a client id
            // never equals a node id, and no two nodes share a client.
            node.client = 1000 + k.id;
            snapshot.clients.push_back({node.client, *k.client});
        }
        snapshot.nodes.push_back(std::move(node));
    }
    return snapshot;
}

// Two different keys lead to one identifier, so the same prefix can reach a program through its
// binary name or through its Flatpak id.
const ProgrammAliase aliase({{"meetbin", "org.example.meeting"},
                             {"org.flat.Meeting", "org.example.meeting"}});

struct TrefferFall {
    const char* name;
    std::vector<Knoten> knoten;
    std::vector<std::string> praefixe;
    // Each entry reads identifier, pid, stream ids. An empty list means that nothing may be
    // tapped.
    std::vector<SystemtonTreffer> erwartet;
};

class SystemtonTrefferTabelle : public ::testing::TestWithParam<TrefferFall> {};

// The vectors are compared whole, so a wrong order of programs or of the ids within one program
// fails just as a missing stream does.
TEST_P(SystemtonTrefferTabelle, MatchesProgramsInTheGraphsOrder) {
    const TrefferFall& fall = GetParam();
    EXPECT_EQ(systemtonTreffer(schnappschuss(fall.knoten), fall.praefixe, aliase), fall.erwartet);
}

// A "pid:" entry needs the whole number: "pid:47" does not take 4711, and an empty prefix takes
// nothing. In streamsOfOnePidGrouped, node 12 follows node 10 through pid 60, pid 50 comes second
// because its first stream is node 11, and pid 70 matches no entry. A pid that is absent or not
// numeric becomes 0, and nodes 20 and 21 stay apart although both have 0. The Flatpak case matches
// through the alias but still reports the id org.flat.Meeting.
INSTANTIATE_TEST_SUITE_P(
    Faelle, SystemtonTrefferTabelle,
    ::testing::Values(
        TrefferFall{"pidWithoutIdentifier",
                    {{5, ausgabe({{"application.process.id", "4711"}})}},
                    {"pid:4711"},
                    {{"", 4711, {5}}}},
        TrefferFall{"prefixNeedsAnIdentifier",
                    {{5, ausgabe({{"application.process.id", "4711"}})}},
                    {"org.example", "", "pid:47"},
                    {}},
        TrefferFall{"prefixOfApplicationID",
                    {{5, ausgabe({{"application.id", "org.example.meeting"}}),
                      GraphProps{{"pipewire.sec.pid", "300"}}}},
                    {"com.other", "org.example."},
                    {{"org.example.meeting", 300, {5}}}},
        TrefferFall{"aliasOfTheBinary",
                    {{5, ausgabe({{"application.process.binary", "meetbin"},
                                  {"application.process.id", "301"}})}},
                    {"org.example.meeting"},
                    {{"org.example.meeting", 301, {5}}}},
        TrefferFall{"flatpakAppIDAndItsAlias",
                    {{5, ausgabe({}),
                      GraphProps{{"pipewire.access.portal.app_id", "org.flat.Meeting"},
                                 {"pipewire.sec.pid", "302"}}}},
                    {"org.example.meeting"},
                    {{"org.flat.Meeting", 302, {5}}}},
        // One program: all its streams, even those whose own identity would not match; two
        // programs in the order of their first streams.
        TrefferFall{"streamsOfOnePidGrouped",
                    {{10, ausgabe({{"application.id", "org.example.meeting"},
                                   {"application.process.id", "60"}})},
                     {11, ausgabe({{"application.id", "org.example.meeting"},
                                   {"application.process.id", "50"}})},
                     {12, ausgabe({{"application.name", "Ringer"},
                                   {"application.process.id", "60"}})},
                     {13, ausgabe({{"application.id", "org.example.other"},
                                   {"application.process.id", "70"}})}},
                    {"org.example.meeting"},
                    {{"org.example.meeting", 60, {10, 12}}, {"org.example.meeting", 50, {11}}}},
        TrefferFall{"unknownPidIsAProgramOfItsOwn",
                    {{20, ausgabe({{"application.id", "org.example.meeting"}})},
                     {21, ausgabe({{"application.id", "org.example.meeting"},
                                   {"application.process.id", "not a number"}})}},
                    {"org.example", "pid:0"},
                    {{"org.example.meeting", 0, {20}}, {"org.example.meeting", 0, {21}}}},
        TrefferFall{"onlyOutputStreams",
                    {{30, {{"application.id", "org.example.meeting"},
                           {"media.class", "Stream/Input/Audio"}}},
                     {31, {{"application.id", "org.example.meeting"}, {"media.class", "Audio/Sink"}}},
                     {32, {{"application.id", "org.example.meeting"}}},
                     {33, {{"application.id", "org.example.meeting"},
                           {"media.class", "Stream/Output/Video"}}}},
                    {"org.example"},
                    {}},
        // A client id the snapshot does not hold is read as no client.
        TrefferFall{"streamWhoseClientIsGone",
                    {{40, ausgabe({{"application.id", "org.example.meeting"}})}},
                    {"org.example"},
                    {{"org.example.meeting", 0, {40}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Our own voice must never be tapped: not by our pid, not by a prefix of our own identifiers.
TEST(SystemtonTrefferTest, OwnStreamsNeverMatch) {
    // For node 1 our pid is known only from this client, so the stream can be recognised as ours
    // only if the client's props are consulted.
    const GraphProps eigenerClient{{"pipewire.sec.pid", eigenePid},
                                   {"application.id", "software.ombrelon.tessora"}};
    // Node 3 has a client pid that is not ours, which leaves the "tessora.intern" mark as the
    // reason to exclude it. Node 4 is a foreign stream that must still come through; without it, a
    // function that returned nothing at all would pass.
    const std::vector<Knoten> knoten{
        {1, ausgabe({{"application.id", "software.ombrelon.tessora"}}), eigenerClient},
        // the pid on the node alone (as a pulse client would carry it)
        {2, ausgabe({{"application.id", "software.ombrelon.tessora"},
                     {"application.process.id", eigenePid}})},
        {3, ausgabe({{"application.id", "software.ombrelon.tessora"}, {"tessora.intern", "true"}}),
         GraphProps{{"pipewire.sec.pid", "999999"}}},
        {4, ausgabe({{"application.id", "org.example.meeting"}, {"application.process.id", "80"}})},
    };
    const auto snapshot = schnappschuss(knoten);
    // The first three entries would each take some of our streams by pid, by a long prefix or by a
    // short one. "org" is there for node 4 alone.
    EXPECT_EQ(systemtonTreffer(snapshot, {"pid:" + eigenePid, "software.ombrelon", "soft", "org"},
                               aliase),
              (std::vector<SystemtonTreffer>{{"org.example.meeting", 80, {4}}}));
}

// One fitting entry is enough: "x" fits nothing in either of the first two calls, and the entry
// after it decides.
TEST(SystemtonTrefferTest, PasstTakesEntriesInOrder) {
    const Programmkennung kennung{4711, {"org.example.meeting", "meeting"}};
    EXPECT_TRUE(systemtonPasst({"x", "pid:4711"}, kennung));
    // "meet" is no prefix of the first identifier but is one of "meeting", so the identifiers
    // after the first count too.
    EXPECT_TRUE(systemtonPasst({"x", "meet"}, kennung));
    // Three near misses: a leading zero makes a different pid text, an entry longer than the
    // identifier is no prefix of it, and upper and lower case differ.
    EXPECT_FALSE(systemtonPasst({"pid:04711", "org.example.meeting.x", "Meeting"}, kennung));
    EXPECT_FALSE(systemtonPasst({}, kennung));
    // Pid 0 stands for an unknown process, so "pid:0" must not select it; otherwise one entry
    // would take every program whose pid could not be read.
    EXPECT_FALSE(systemtonPasst({"pid:0"}, Programmkennung{0, {}}));
}

TEST(SystemtonTrefferTest, PidsAscending) {
    // The input order 60, 0, 50 comes back as 0, 50, 60. The unknown pid 0 is kept, not filtered
    // out.
    EXPECT_EQ(systemtonPids({{"a", 60, {1}}, {"b", 0, {2}}, {"c", 50, {3}}}),
              (std::vector<std::int32_t>{0, 50, 60}));
    EXPECT_TRUE(systemtonPids({}).empty());
}

}  // namespace
}  // namespace tessora
