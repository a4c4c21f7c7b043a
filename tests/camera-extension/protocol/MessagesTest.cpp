/*
 * Checks the JSON texts that encode() and decode() exchange for each message type. Messages go
 * there and back, a few texts are pinned literally, and malformed ones must be refused with a
 * particular error. Refusals move from size and JSON syntax through the type and the set of
 * members to the single values. encode() keeps the same bounds as decode(), so a sender learns of
 * a bad message before the peer does.
 */
#include <string>

#include <gtest/gtest.h>

#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {
namespace {

// Valid in every field, so the encode test at the end can copy it and spoil just one format.
const DeviceMessage device{"BEC37271-CD2F-4A80-A87A-4C331EAC48A8", "Tessora Virtual Camera",
                           "Tessora",
                           {"1280x720@30", "1920x1080@30", "1280x720@60", "1920x1080@60"}};

TEST(CameraMessages, EveryTypeRoundTrips) {
    // Includes the edges: empty strings, the highest slot 5, messages without members, and a seq
    // of 9223372036854775807, the largest int64, which would lose digits if it passed through a
    // double.
    const Message messages[] = {
        device,
        PropsMessage{"1", "1280x720@30", "pw-grab,gst-launch-1.0"},
        PropsMessage{"", "", ""},
        ReleaseMessage{5},
        RefusedMessage{"Senke abgelehnt: pid 7: nicht die App (/bin/true)"},
        PoolMessage{1920, 1080, 7680, 6},
        StartMessage{},
        StopMessage{},
        FrameMessage{0, 9223372036854775807, 123456789012, 1280, 720},
    };
    for (const Message& message : messages) {
        const auto text = encode(message);
        // A Message is a variant, so its index tells which alternative failed.
        ASSERT_TRUE(text) << message.index();
        EXPECT_LE(text->size(), ProtocolLimits::maxMessageBytes);
        const auto back = decode(*text);
        ASSERT_TRUE(back) << *text << ": " << describe(back.error());
        EXPECT_EQ(*back, message) << *text;
    }
}

TEST(CameraMessages, WireTextsAreTheTableForms) {
    // Compared as whole strings, which pins the member order and the absence of blanks as well as
    // the names.
    EXPECT_EQ(*encode(FrameMessage{2, 7, 123, 1280, 720}),
              R"({"type":"frame","slot":2,"seq":7,"pts_ns":123,"width":1280,"height":720})");
    // The stride counts bytes, not pixels: 1280 * 4 = 5120.
    EXPECT_EQ(*encode(PoolMessage{1280, 720, 5120, 6}),
              R"({"type":"pool","width":1280,"height":720,"stride":5120,"slots":6})");
    EXPECT_EQ(*encode(StartMessage{}), R"({"type":"start"})");
    EXPECT_EQ(*encode(ReleaseMessage{3}), R"({"type":"release","slot":3})");
    // members in any order are the same message
    EXPECT_EQ(*decode(R"({"slot":1,"type":"release"})"), Message(ReleaseMessage{1}));
}

struct Refusal {
    const char* name;
    // A std::string and not a char pointer, because some rows are put together at run time.
    std::string text;
    ProtocolError error;
};

TEST(CameraMessages, RefusesWhatIsNotExactlyAKnownMessage) {
    // The fixed parts take 52 and 2 bytes, so the text has 52 + 4060 + 2 = 4114, just over 4096.
    // It is otherwise a complete props message, which leaves its size as the only reason to refuse
    // it.
    const std::string bigProps =
        R"({"type":"props","demand":"1","format":"","clients":")" + std::string(4060, 'a') + "\"}";
    // Each row breaks one rule, so the expected error is unambiguous. Slots run from 0 to 5, hence
    // 6 and -1 fail, and 1.0 fails because an integer must also be written as one. A pool 4 pixels
    // wide needs a stride of at least 16, so 15 is too short, and 18 is long enough but no
    // multiple of 4. The pts 18446744073709551615 fits uint64 but not int64. "1280@720x30" is
    // refused although StreamFormatSpec::parse reads it: on the wire only the plain form counts.
    const Refusal cases[] = {
        {"over 4 KiB", bigProps, ProtocolError::tooLarge},
        {"not json", "start", ProtocolError::syntax},
        {"truncated", R"({"type":"start")", ProtocolError::syntax},
        {"array", R"(["start"])", ProtocolError::syntax},
        {"bad utf-8", "{\"type\":\"refused\",\"text\":\"\xff\"}", ProtocolError::syntax},
        {"no type", R"({"slot":1})", ProtocolError::unknownType},
        {"type not text", R"({"type":3})", ProtocolError::unknownType},
        {"unknown type", R"({"type":"flush"})", ProtocolError::unknownType},
        {"frame without seq", R"({"type":"frame","slot":0,"pts_ns":1,"width":2,"height":2})",
         ProtocolError::missingField},
        {"props without clients", R"({"type":"props","demand":"1","format":""})",
         ProtocolError::missingField},
        {"extra member", R"({"type":"start","force":true})", ProtocolError::unknownField},
        {"slot 6", R"({"type":"release","slot":6})", ProtocolError::badValue},
        {"slot -1", R"({"type":"release","slot":-1})", ProtocolError::badValue},
        {"slot 1.0", R"({"type":"release","slot":1.0})", ProtocolError::badValue},
        {"slot as text", R"({"type":"release","slot":"1"})", ProtocolError::badValue},
        {"slot as bool", R"({"type":"release","slot":true})", ProtocolError::badValue},
        {"negative seq",
         R"({"type":"frame","slot":0,"seq":-1,"pts_ns":1,"width":2,"height":2})",
         ProtocolError::badValue},
        {"pts beyond int64",
         R"({"type":"frame","slot":0,"seq":1,"pts_ns":18446744073709551615,"width":2,"height":2})",
         ProtocolError::badValue},
        {"frame width 0", R"({"type":"frame","slot":0,"seq":1,"pts_ns":1,"width":0,"height":2})",
         ProtocolError::badValue},
        {"huge frame",
         R"({"type":"frame","slot":0,"seq":1,"pts_ns":1,"width":99999,"height":99999})",
         ProtocolError::badValue},
        {"pool of 5 slots", R"({"type":"pool","width":4,"height":4,"stride":16,"slots":5})",
         ProtocolError::badValue},
        {"stride under a row", R"({"type":"pool","width":4,"height":4,"stride":15,"slots":6})",
         ProtocolError::badValue},
        {"stride not whole pixels", R"({"type":"pool","width":4,"height":4,"stride":18,"slots":6})",
         ProtocolError::badValue},
        {"props number", R"({"type":"props","demand":1,"format":"","clients":""})",
         ProtocolError::badValue},
        {"format 0x0@30",
         R"({"type":"device","uid":"u","model":"m","name":"n","formats":["0x0@30"]})",
         ProtocolError::badValue},
        {"format 99999x99999@30",
         R"({"type":"device","uid":"u","model":"m","name":"n","formats":["99999x99999@30"]})",
         ProtocolError::badValue},
        {"format in a lenient form",
         R"({"type":"device","uid":"u","model":"m","name":"n","formats":["1280@720x30"]})",
         ProtocolError::badValue},
        {"no formats", R"({"type":"device","uid":"u","model":"m","name":"n","formats":[]})",
         ProtocolError::badValue},
        {"long device name",
         R"({"type":"device","uid":"u","model":"m","formats":["1280x720@30"],"name":")" +
             std::string(129, 'n') + "\"}",
         ProtocolError::badValue},
    };
    for (const Refusal& refusal : cases) {
        const auto read = decode(refusal.text);
        // Must stop the test on a wrongly accepted text, since there is no error() to read in that
        // case.
        ASSERT_FALSE(read) << refusal.name;
        EXPECT_EQ(read.error(), refusal.error) << refusal.name << ": " << describe(read.error());
    }
}

TEST(CameraMessages, EncodeRefusesWhatThePeerWouldRefuse) {
    // The same slot 6 that decode() refuses, with the same error.
    EXPECT_EQ(encode(ReleaseMessage{6}).error(), ProtocolError::badValue);
    EXPECT_EQ(encode(PoolMessage{1280, 720, 5120, 3}).error(), ProtocolError::badValue);
    // 5000 characters of text exceed the 4096 bytes of a message before the JSON around them is
    // counted.
    EXPECT_EQ(encode(RefusedMessage{std::string(5000, 'x')}).error(), ProtocolError::tooLarge);
    DeviceMessage lenient = device;
    // The four formats before it are valid, so this also shows that the whole list is checked and
    // not just its first entry.
    lenient.formats.push_back("1280@720x30");
    EXPECT_EQ(encode(lenient).error(), ProtocolError::badValue);
}

}  // namespace
}  // namespace tessora::camera
