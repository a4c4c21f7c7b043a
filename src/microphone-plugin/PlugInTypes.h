/*
 * Turns four-letter texts and UUID strings into the numeric constants with which a driver and its
 * callers address each other, and lays out the structures that pass between them. A caller builds
 * a PropertyAddress from a selector, puts it to an object id and gets a Status back, as the
 * PipeWire module does to learn whether the device is published. The constants are worked out
 * while compiling, so a malformed text fails the build, as does a change to an asserted size or
 * code.
 */
#pragma once
// The audio server's plug-in vocabulary as the microphone plug-in speaks it: status codes,
// four-character selectors, property addresses and the value structures properties answer with.
// These are our own definitions with the layout the server expects (sizes asserted below).
// Thread: any; plain values.

#include <array>
#include <cstdint>
#include <string_view>

namespace tessora::microphone {

// A four-character code as the server spells it: the first character in the highest byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    // The step through uint8_t keeps a character above 0x7F from sign-extending over the higher
    // bytes. "glob" gives 0x676C6F62; the terminator, the fifth array element, is left out.
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

using Status = std::int32_t;  // 0, or one of the codes below
using ObjectId = std::uint32_t;

namespace status {
// Compare against this rather than testing the sign: the codes made of ASCII characters are
// positive, while noInterface is negative.
constexpr Status ok = 0;
constexpr Status badObject = Status(fourCharCode("!obj"));
constexpr Status illegalOperation = Status(fourCharCode("nope"));
constexpr Status unknownProperty = Status(fourCharCode("who?"));
constexpr Status badPropertySize = Status(fourCharCode("!siz"));
constexpr Status unsupportedOperation = Status(fourCharCode("unop"));
constexpr Status unsupportedFormat = Status(fourCharCode("!dat"));
// The top bit is set, so as a signed value this is -2147483644.
constexpr Status noInterface = static_cast<Status>(0x80000004u);  // modulo 2^32 since C++20
}  // namespace status

// Pins the byte order: '!' is 0x21 and lands highest, 'j' is 0x6A and lands lowest.
static_assert(status::badObject == 0x216F626A);
static_assert(status::illegalOperation == 0x6E6F7065);
static_assert(status::unknownProperty == 0x77686F3F);
static_assert(status::badPropertySize == 0x2173697A);
static_assert(status::unsupportedOperation == 0x756E6F70);
static_assert(status::unsupportedFormat == 0x21646174);
// Cast back to unsigned so that the bit pattern is compared, not the negative number.
static_assert(std::uint32_t(status::noInterface) == 0x80000004u);

// The three objects; the plug-in object owns the device, the device owns the stream.
namespace object {
constexpr ObjectId none = 0;
// The PipeWire module asks this object for the device list and ignores change notices from the
// others.
constexpr ObjectId plugIn = 1;
constexpr ObjectId device = 2;
constexpr ObjectId stream = 3;
}  // namespace object

namespace scope {
constexpr std::uint32_t global = fourCharCode("glob");
constexpr std::uint32_t input = fourCharCode("inpt");
constexpr std::uint32_t output = fourCharCode("outp");
}  // namespace scope

constexpr std::uint32_t mainElement = 0;

namespace selector {
constexpr std::uint32_t baseClass = fourCharCode("bcls");
constexpr std::uint32_t objectClass = fourCharCode("clas");
constexpr std::uint32_t owner = fourCharCode("stdv");
constexpr std::uint32_t manufacturer = fourCharCode("lmak");
// A change notice for this selector or for deviceList makes the PipeWire module look again whether
// its node should exist.
constexpr std::uint32_t ownedObjects = fourCharCode("ownd");
// Its data size alone tells whether a device is published: the PipeWire module drops its node when
// the size is 0.
constexpr std::uint32_t deviceList = fourCharCode("dev#");
constexpr std::uint32_t boxList = fourCharCode("box#");
constexpr std::uint32_t translateUidToDevice = fourCharCode("uidd");
constexpr std::uint32_t translateUidToBox = fourCharCode("uidb");
constexpr std::uint32_t resourceBundle = fourCharCode("rsrc");
constexpr std::uint32_t name = fourCharCode("lnam");
// The trailing space is part of the code (0x20 in the lowest byte). Without it the text would not
// fit the five-element array parameter and would not compile.
constexpr std::uint32_t deviceUid = fourCharCode("uid ");
constexpr std::uint32_t modelUid = fourCharCode("muid");
constexpr std::uint32_t transportType = fourCharCode("tran");
constexpr std::uint32_t relatedDevices = fourCharCode("akin");
constexpr std::uint32_t clockDomain = fourCharCode("clkd");
constexpr std::uint32_t isAlive = fourCharCode("livn");
constexpr std::uint32_t isRunning = fourCharCode("goin");
constexpr std::uint32_t canBeDefault = fourCharCode("dflt");
constexpr std::uint32_t canBeDefaultSystem = fourCharCode("sflt");
constexpr std::uint32_t latency = fourCharCode("ltnc");
constexpr std::uint32_t safetyOffset = fourCharCode("saft");
constexpr std::uint32_t streams = fourCharCode("stm#");
constexpr std::uint32_t controlList = fourCharCode("ctrl");
constexpr std::uint32_t nominalSampleRate = fourCharCode("nsrt");
constexpr std::uint32_t availableSampleRates = fourCharCode("nsr#");
constexpr std::uint32_t isHidden = fourCharCode("hidn");
constexpr std::uint32_t preferredStereoChannels = fourCharCode("dch2");
constexpr std::uint32_t preferredChannelLayout = fourCharCode("srnd");
constexpr std::uint32_t zeroTimeStampPeriod = fourCharCode("ring");
constexpr std::uint32_t customPropertyList = fourCharCode("cust");
constexpr std::uint32_t statusText = fourCharCode("wzms");
constexpr std::uint32_t isActive = fourCharCode("sact");
constexpr std::uint32_t direction = fourCharCode("sdir");
constexpr std::uint32_t terminalType = fourCharCode("term");
constexpr std::uint32_t startingChannel = fourCharCode("schn");
constexpr std::uint32_t virtualFormat = fourCharCode("sfmt");
constexpr std::uint32_t physicalFormat = fourCharCode("pft ");
constexpr std::uint32_t availableVirtualFormats = fourCharCode("sfma");
constexpr std::uint32_t availablePhysicalFormats = fourCharCode("pfta");
}  // namespace selector

static_assert(selector::statusText == 0x777a6d73);

// Values of the class, transport, terminal, format and data-type properties.
namespace code {
constexpr std::uint32_t audioObject = fourCharCode("aobj");
constexpr std::uint32_t plugInClass = fourCharCode("aplg");
constexpr std::uint32_t deviceClass = fourCharCode("adev");
constexpr std::uint32_t streamClass = fourCharCode("astr");
constexpr std::uint32_t virtualTransport = fourCharCode("virt");
constexpr std::uint32_t microphoneTerminal = fourCharCode("micr");
constexpr std::uint32_t linearPcm = fourCharCode("lpcm");
constexpr std::uint32_t textReference = fourCharCode("cfst");
constexpr std::uint32_t readInput = fourCharCode("read");
}  // namespace code

// The defaults complete an address from its selector alone: PropertyAddress{selector::deviceList}
// means global scope, main element.
struct PropertyAddress {
    std::uint32_t selector = 0;
    // Before "::" the compiler looks only for namespaces and types, so scope::global finds the
    // namespace although the member has the same name.
    std::uint32_t scope = scope::global;
    std::uint32_t element = mainElement;
};
static_assert(sizeof(PropertyAddress) == 12);

namespace formatFlag {
// The flags are single bits to be combined with "|"; both together give 9.
constexpr std::uint32_t isFloat = 1;
constexpr std::uint32_t isPacked = 8;
}  // namespace formatFlag

struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t formatId = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;
};
// One double of 8 bytes and eight 32-bit fields make 40, so reserved fills what would otherwise be
// unnamed padding, and starts it at zero.
static_assert(sizeof(StreamFormat) == 40);

struct ValueRange {
    double minimum = 0;
    double maximum = 0;
};
static_assert(sizeof(ValueRange) == 16);

struct RangedFormat {
    StreamFormat format;
    ValueRange sampleRateRange;
};
// 40 bytes of format followed by 16 of range, with no gap between them.
static_assert(sizeof(RangedFormat) == 56);

struct ChannelDescription {
    std::uint32_t label = 0;
    std::uint32_t flags = 0;
    std::array<float, 3> coordinates{};
};

// Only the one-description form the device answers with.
struct ChannelLayout {
    std::uint32_t layoutTag = 0;
    std::uint32_t channelBitmap = 0;
    // Starts at 0 although the array below always holds one entry, so filling in the entry does
    // not change the count.
    std::uint32_t numberChannelDescriptions = 0;
    ChannelDescription descriptions[1]{};
};
// Three 32-bit fields make 12 bytes and the one description adds 20; a second array entry would
// change the size.
static_assert(sizeof(ChannelLayout) == 32);

struct CustomPropertyInfo {
    std::uint32_t selector = 0;
    std::uint32_t propertyDataType = 0;
    std::uint32_t qualifierDataType = 0;
};
static_assert(sizeof(CustomPropertyInfo) == 12);

struct TimeStamp {
    // A double holds whole frame counts exactly up to 2^53.
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
};

// What DoIOOperation learns about the cycle: the sample time the output belongs to.
struct IOCycleInfo {
    TimeStamp outputTime;
};

struct Uuid {
    // Plain bytes in the order of the text, so comparing them depends on neither alignment nor
    // byte order.
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const Uuid&) const = default;
};

// "443ABAB8-E7B3-491A-B985-BEB9187030DB" into its 16 bytes; only for the constants below.
consteval Uuid uuidFromText(std::string_view text) {
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return std::uint8_t(c - '0');
        if (c >= 'A' && c <= 'F') return std::uint8_t(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return std::uint8_t(c - 'a' + 10);
        // In a consteval function a throw that is reached is a compile error, so no exception can
        // arise at run time.
        throw "not a hexadecimal digit";
    };
    // 32 digits and four hyphens.
    if (text.size() != 36) throw "not a UUID";
    Uuid uuid;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Hyphens are skipped only between digit pairs; one in the middle of a pair reaches nibble
        // and stops the build.
        if (text[i] == '-') {
            ++i;
            continue;
        }
        // The first digit is the high half: "BE" gives 0xB << 4 | 0xE = 0xBE. A 17th byte would
        // index past the array, which constant evaluation rejects.
        uuid.bytes[out++] = std::uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1]));
        i += 2;
    }
    // Catches a text of the right length with too many hyphens: six of them leave 30 digits and
    // only 15 bytes.
    if (out != 16) throw "not a UUID";
    return uuid;
}

namespace uuid {
// The server's plug-in type, the factory is asked for.
constexpr Uuid plugInType = uuidFromText("443ABAB8-E7B3-491A-B985-BEB9187030DB");
// The well-known COM identifier of IUnknown, the base interface.
constexpr Uuid unknownInterface = uuidFromText("00000000-0000-0000-C000-000000000046");
// The PipeWire module passes this to QueryInterface on the object the factory returns, and loading
// fails with -ENOENT if the answer is not ok.
constexpr Uuid driverInterface = uuidFromText("EEA5773D-CC43-49F1-8E00-8F96E7D23B17");
}  // namespace uuid

}  // namespace tessora::microphone
