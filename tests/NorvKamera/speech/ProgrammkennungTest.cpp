// Who a stream belongs to: pid and identifiers from node and client as native and pulse clients
// set them, the alias table (built in and malformed), and our own streams.

#include "NorvKamera/speech/Programmkennung.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/Log.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

using platform::GraphNode;
using platform::GraphObject;
using platform::GraphProps;

// One stream as the graph describes it, with the expected result. A missing client is passed on as
// a null pointer, a pid of 0 means that none was found, and the identifiers are compared including
// their order.
struct KennungCase {
    const char* name;
    GraphProps node;
    std::optional<GraphProps> client;
    std::int64_t pid;
    std::vector<std::string> kennungen;
};

class ProgrammkennungFuer : public ::testing::TestWithParam<KennungCase> {};

TEST_P(ProgrammkennungFuer, ReadsNodeThenClient) {
    const auto& c = GetParam();
    GraphNode node;
    node.props = c.node;
    // Holds the client for the whole test, because the call below receives only a pointer to it.
    std::optional<GraphObject> client;
    if (c.client) client = GraphObject{7, *c.client};
    const auto kennung = Programmkennung::fuer(node, client ? &*client : nullptr);
    EXPECT_EQ(kennung.pid, c.pid);
    EXPECT_EQ(kennung.kennungen, c.kennungen);
}

// The cases fix an order of precedence. The pid comes from application.process.id and otherwise
// from the client's security pid, which is ignored for pulse streams: there 1200 is the server, so
// the result is 0. Identifiers run from portal id and application id through their aliases to
// binary and name. In allInOrder the binary's alias precedes the portal id's alias. In
// duplicatesOnce the id comes first, its alias second, and the equal binary and name add nothing.
// Text such as "12abc" is refused whole and not read as 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammkennungFuer,
    ::testing::Values(
        // pw-record: the node has only its name, binary and pid sit on the client.
        KennungCase{"nativeClient",
                    {{"application.name", "pw-record"}},
                    GraphProps{{"application.process.binary", "pw-cat"},
                               {"application.process.id", "812"}, {"pipewire.sec.pid", "812"}},
                    812,
                    {"pw-cat", "pw-record"}},
        KennungCase{"nativeClientWithOnlySecurityPid",
                    {{"application.name", "recorder"}},
                    GraphProps{{"pipewire.sec.pid", "90"}},
                    90,
                    {"recorder"}},
        // A pulse stream: the keys on the node, the client's security pid is the pulse server's.
        KennungCase{"pulseStream",
                    {{"application.name", "Zoom"}, {"application.process.binary", "zoom"},
                     {"application.process.id", "3001"}, {"client.api", "pipewire-pulse"}},
                    GraphProps{{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "1200"}},
                    3001,
                    {"us.zoom.xos", "zoom", "Zoom"}},
        KennungCase{"pulseStreamWithoutPid",
                    {{"application.name", "Zoom"}, {"client.api", "pipewire-pulse"}},
                    GraphProps{{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "1200"}},
                    0,
                    {"Zoom"}},
        // Every identifier in order, each once.
        KennungCase{"allInOrder",
                    {{"application.id", "org.example.Call"}, {"application.name", "Call"}},
                    GraphProps{{"pipewire.access.portal.app_id", "com.slack.Slack"},
                               {"application.process.binary", "firefox"},
                               {"application.process.id", "55"}},
                    55,
                    {"com.slack.Slack", "org.example.Call", "org.mozilla.firefox",
                     "com.tinyspeck.slackmacgap", "firefox", "Call"}},
        KennungCase{"duplicatesOnce",
                    {{"application.id", "zoom"}, {"application.name", "zoom"},
                     {"application.process.binary", "zoom"}},
                    std::nullopt,
                    0,
                    {"zoom", "us.zoom.xos"}},
        KennungCase{"badPids",
                    {{"application.process.id", "12abc"}},
                    GraphProps{{"application.process.id", "-4"}, {"pipewire.sec.pid", ""}},
                    0,
                    {}},
        KennungCase{"nothingKnown", {}, std::nullopt, 0, {}},
        KennungCase{"emptyValuesAreLeftOut",
                    {{"application.id", ""}, {"application.name", "x"}},
                    GraphProps{{"application.id", "org.example.Fallback"}},
                    0,
                    {"org.example.Fallback", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream counts as our own for either of two reasons: its client's security pid is this process,
// or its node carries the tessora.intern mark. Without a client only the mark can decide.
TEST(Programmkennung, OwnStreams) {
    GraphNode node;
    const GraphObject ours{1, {{"pipewire.sec.pid", std::to_string(getpid())}}};
    // The neighbouring pid differs from ours by one, so a match has to compare the whole number.
    const GraphObject theirs{2, {{"pipewire.sec.pid", std::to_string(getpid() + 1)}}};
    EXPECT_TRUE(Programmkennung::eigen(node, &ours));
    EXPECT_FALSE(Programmkennung::eigen(node, &theirs));
    EXPECT_FALSE(Programmkennung::eigen(node, nullptr));
    // From here on the mark alone is enough, even against a client with a foreign pid.
    node.props["tessora.intern"] = "true";
    EXPECT_TRUE(Programmkennung::eigen(node, &theirs));
    EXPECT_TRUE(Programmkennung::eigen(node, nullptr));
}

// Guards against the compiled-in alias table and the JSON resource drifting apart. Both are asked
// for the same names, so a change to one of these aliases has to be made in both places.
TEST(ProgrammAliase, BuiltInTableIsTheResourceFile) {
    std::ifstream file(TESSORA_SOURCE_DIR "/resources/programmkennungen.json");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    // The capture must exist before the text is parsed, since a malformed table is reported
    // through the log and not through the return value.
    base::LogCapture capture;
    const auto fromFile = ProgrammAliase::ausText(text.str());
    EXPECT_TRUE(capture.lines().empty()) << "the shipped table parses";
    const auto& builtIn = ProgrammAliase::eingebaut();
    // Keys are bare program names as well as reverse-domain application ids, because a stream may
    // be known by either. Only the names listed here are compared.
    for (const char* name : {"chrome", "firefox", "firefox-esr", "msedge", "zoom", "slack", "Discord",
                             "signal-desktop", "telegram-desktop", "brave", "vivaldi-bin", "opera",
                             "us.zoom.Zoom", "com.slack.Slack", "com.discordapp.Discord",
                             "org.signal.Signal", "org.telegram.desktop", "com.microsoft.Edge",
                             "com.opera.Opera"}) {
        // Unknown names yield an empty string, so two tables that both lack a name would agree;
        // this check rules that out before the comparison.
        EXPECT_FALSE(builtIn.fuer(name).empty()) << name;
        EXPECT_EQ(builtIn.fuer(name), fromFile.fuer(name)) << name;
    }
    EXPECT_EQ(builtIn.fuer("zoom"), "us.zoom.xos");
    EXPECT_EQ(builtIn.fuer("com.discordapp.Discord"), "com.hnc.Discord");
    // A name without an alias gives an empty string and is not handed back as its own alias.
    EXPECT_EQ(builtIn.fuer("pw-cat"), "");
}

// A table text with the expected reaction: whether an error is logged, and how many of the two
// keys "a" and "b" still resolve to something.
struct MalformedCase {
    const char* name;
    const char* text;
    bool logged;
    std::size_t entries;  // of "a" and "b"
};

class ProgrammAliaseMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Parsing hands back a table whatever the text was, so the outcome is read from the log and from
// lookups. A text that is no JSON object costs one error line and leaves the table empty; a bad
// member inside a valid object is dropped silently.
TEST_P(ProgrammAliaseMalformed, ReadsAsEmptyOrSkipsBadEntries) {
    const auto& c = GetParam();
    base::LogCapture capture;
    const auto aliase = ProgrammAliase::ausText(c.text);
    EXPECT_EQ(capture.lines().size(), c.logged ? 1u : 0u);
    if (c.logged) {
        EXPECT_EQ(capture.lines()[0],
                  "error microphone Programmkennungen: die Alias-Tabelle ist kein JSON-Objekt, "
                  "sie bleibt leer");
    }
    // Each lookup contributes 1 if it found an alias: with "a" dropped and "b" kept the sum is 1.
    EXPECT_EQ(std::size_t(!aliase.fuer("a").empty()) + std::size_t(!aliase.fuer("b").empty()),
              c.entries);
}

// In the truncated case "a" is complete before the text breaks off, yet 0 entries are expected: a
// broken text is discarded as a whole, not kept up to the error. The array case is valid JSON and
// still refused, because only an object can map names to aliases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammAliaseMalformed,
    ::testing::Values(MalformedCase{"truncated", R"({"a": "x.y", "b": )", true, 0},
                      MalformedCase{"notAnObject", R"(["a", "x.y"])", true, 0},
                      MalformedCase{"empty", "", true, 0},
                      MalformedCase{"binary", "\x89PNG\r\n\x1a\n\xff\xfe", true, 0},
                      MalformedCase{"deeplyNested", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                                                    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
                                    true, 0},
                      // Members that are no text are left out, the rest is kept.
                      MalformedCase{"wrongKindMember", R"({"a": 5, "b": "x.y"})", false, 1},
                      MalformedCase{"emptyValue", R"({"a": "", "b": "x.y"})", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessora
