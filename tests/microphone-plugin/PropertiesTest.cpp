// The object model: the factory, the unknown-interface and reference-count rules, and what the
// plug-in object, the device and the stream answer for every property, including the error
// codes and the rows that answer empty for a small buffer.

#include <cstring>

#include "DriverFixture.h"

namespace tessora::microphone::testing {
namespace {

// Calls the driver's plug-in entry points directly, the way a host would, and compares status
// codes, sizes and bytes with fixed expectations. Most tests are tables: a row names an object, a
// selector and the expected answer, and one loop puts every row through the same call.
// Out-parameters are often preset to a value the driver should not give, so an answer that was
// never written shows up. The tests share the fixture's driver and its list of change
// announcements; the listing tests call initialize themselves, because what the plug-in lists
// depends on the ring found at that point.
class PropertiesTest : public DriverFixture {};

// The reference count is read through the return values of AddRef and Release, the only view of it
// here. AddRef answering 1 means the factory calls before it added nothing, and the Release after
// it puts the shared object back to 0, as it was found.
TEST_F(PropertiesTest, FactoryGivesTheOneDriverForThePlugInTypeOnly) {
    const DriverRef first = KameraMicrophone_Create(nullptr, uuid::plugInType);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KameraMicrophone_Create(nullptr, uuid::plugInType), first);
    // The argument is the plug-in type, not the interface wanted, so even the UUID that
    // QueryInterface accepts gets a null pointer here.
    EXPECT_EQ(KameraMicrophone_Create(nullptr, uuid::driverInterface), nullptr);
    // The factory leaves the count alone.
    EXPECT_EQ(first->AddRef(first), 1u);
    EXPECT_EQ(first->Release(first), 0u);
}

// The count runs through the whole test, so the order of the calls matters: AddRef makes it 1, the
// two accepted queries make it 3, and Release answers 2. The refused calls in the middle must add
// nothing, which the final releases prove by answering 1 and then 0.
TEST_F(PropertiesTest, QueryInterfaceCountsOnlyTheTwoOfferedInterfaces) {
    DriverRef out = nullptr;
    EXPECT_EQ(driver.QueryInterface(ref(), uuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF"),
                                    &out),
              status::noInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(driver.AddRef(ref()), 1u);  // the unknown UUID left the count at 0

    EXPECT_EQ(driver.QueryInterface(ref(), uuid::unknownInterface, &out), status::ok);
    EXPECT_EQ(out, ref());
    EXPECT_EQ(driver.QueryInterface(ref(), uuid::driverInterface, &out), status::ok);
    EXPECT_EQ(driver.Release(ref()), 2u);

    // A second driver gives a reference that is valid in itself but belongs to another object. It
    // reaches the check of whose reference was passed, which a null pointer might not.
    MicrophoneDriver other(MicrophoneClocks::system());
    EXPECT_EQ(driver.QueryInterface(other.reference(), uuid::driverInterface, &out),
              status::badObject);
    EXPECT_EQ(driver.QueryInterface(ref(), uuid::driverInterface, nullptr), status::badObject);
    // The 0 is a refusal and not a count: the driver's own count is 2 at this point, and the
    // Release further down that answers 1 shows it was left alone.
    EXPECT_EQ(driver.AddRef(other.reference()), 0u);
    EXPECT_EQ(driver.Release(other.reference()), 0u);

    EXPECT_EQ(driver.Release(ref()), 1u);
    EXPECT_EQ(driver.Release(ref()), 0u);
    EXPECT_EQ(driver.Release(ref()), 0u);  // never below 0
}

// A foreign reference gets badObject even from CreateDevice, which otherwise answers
// unsupportedOperation, so the reference is checked before the operation is turned down. The
// client and configuration calls do succeed, but only for the device object.
TEST_F(PropertiesTest, DeviceOperationsAnswerForTheDeviceOnly) {
    MicrophoneDriver other(MicrophoneClocks::system());
    EXPECT_EQ(driver.CreateDevice(ref()), status::unsupportedOperation);
    EXPECT_EQ(driver.DestroyDevice(ref(), object::device), status::unsupportedOperation);
    EXPECT_EQ(driver.CreateDevice(other.reference()), status::badObject);
    using Operation = Status (MicrophoneDriver::*)(DriverRef, ObjectId);
    // The list compiles only while all four methods have exactly the parameters in Operation. A
    // method that gains a parameter has to leave the loop and be called on its own.
    for (const Operation operation :
         {&MicrophoneDriver::AddDeviceClient, &MicrophoneDriver::RemoveDeviceClient,
          &MicrophoneDriver::PerformDeviceConfigurationChange,
          &MicrophoneDriver::AbortDeviceConfigurationChange}) {
        EXPECT_EQ((driver.*operation)(ref(), object::device), status::ok);
        EXPECT_EQ((driver.*operation)(ref(), object::stream), status::badObject);
        EXPECT_EQ((driver.*operation)(other.reference(), object::device), status::badObject);
    }
}

// One expected answer, addressed by object, selector and scope, since the same selector can answer
// differently per scope: canBeDefault is 1 for input and 0 for output. With size 0 the value is
// not compared, and with size 8 both four-byte halves must equal it.
struct ScalarRow {
    ObjectId object;
    std::uint32_t selector;
    std::uint32_t scope;
    std::uint32_t size;
    std::uint32_t value;  // the first four bytes, where size is at least 4
};

// Every four-byte property and every property whose size depends on state or scope, as an
// unpublished, idle device answers them.
const ScalarRow scalarRows[] = {
    {object::plugIn, selector::baseClass, scope::global, 4, code::audioObject},
    {object::plugIn, selector::objectClass, scope::global, 4, code::plugInClass},
    {object::plugIn, selector::owner, scope::global, 4, 0},
    {object::plugIn, selector::ownedObjects, scope::global, 0, 0},
    {object::plugIn, selector::deviceList, scope::global, 0, 0},
    {object::plugIn, selector::boxList, scope::global, 0, 0},
    {object::plugIn, selector::translateUidToBox, scope::global, 4, 0},
    {object::device, selector::baseClass, scope::global, 4, code::audioObject},
    {object::device, selector::objectClass, scope::global, 4, code::deviceClass},
    {object::device, selector::owner, scope::global, 4, 1},
    {object::device, selector::transportType, scope::global, 4, code::virtualTransport},
    {object::device, selector::relatedDevices, scope::global, 4, 2},
    {object::device, selector::clockDomain, scope::global, 4, 0},
    {object::device, selector::isAlive, scope::global, 4, 1},
    {object::device, selector::isRunning, scope::global, 4, 0},
    {object::device, selector::canBeDefault, scope::global, 4, 1},
    {object::device, selector::canBeDefault, scope::input, 4, 1},
    {object::device, selector::canBeDefault, scope::output, 4, 0},
    {object::device, selector::canBeDefaultSystem, scope::global, 4, 0},
    {object::device, selector::latency, scope::global, 4, 0},
    {object::device, selector::safetyOffset, scope::global, 4, 0},
    {object::device, selector::ownedObjects, scope::input, 4, 3},
    {object::device, selector::ownedObjects, scope::output, 0, 0},
    {object::device, selector::streams, scope::global, 4, 3},
    {object::device, selector::streams, scope::output, 0, 0},
    {object::device, selector::controlList, scope::global, 0, 0},
    {object::device, selector::isHidden, scope::global, 4, 0},
    {object::device, selector::preferredStereoChannels, scope::input, 8, 1},
    {object::device, selector::zeroTimeStampPeriod, scope::global, 4, 4800},
    {object::stream, selector::baseClass, scope::global, 4, code::audioObject},
    {object::stream, selector::objectClass, scope::global, 4, code::streamClass},
    {object::stream, selector::owner, scope::global, 4, 2},
    {object::stream, selector::isActive, scope::global, 4, 1},
    {object::stream, selector::direction, scope::global, 4, 1},
    {object::stream, selector::terminalType, scope::global, 4, code::microphoneTerminal},
    {object::stream, selector::startingChannel, scope::global, 4, 1},
    {object::stream, selector::latency, scope::global, 4, 0},
};

// Each address is put to HasProperty, the size query and the data query, and the three must agree.
// An empty list still counts as a property the object has: it answers ok with size 0.
TEST_F(PropertiesTest, EveryScalarPropertyHasItsSizeAndValue) {
    for (const ScalarRow& row : scalarRows) {
        SCOPED_TRACE(::testing::Message() << "object " << row.object << " selector "
                                          << std::hex << row.selector << " scope " << row.scope);
        const PropertyAddress address{row.selector, row.scope};
        EXPECT_TRUE(driver.HasProperty(ref(), row.object, &address));
        EXPECT_EQ(sizeOf(row.object, address), row.size);
        // The first two words start as all ones because many rows expect 0, which a zeroed buffer
        // would show even if the driver wrote nothing. The preset size does the same for the rows
        // that expect size 0.
        std::array<std::uint32_t, 4> buffer{0xffffffff, 0xffffffff};
        std::uint32_t size = 0xdead;
        ASSERT_EQ(driver.GetPropertyData(ref(), row.object, &address, 0, nullptr,
                                         sizeof(buffer), &size, buffer.data()),
                  status::ok);
        EXPECT_EQ(size, row.size);
        if (row.size >= 4) {
            EXPECT_EQ(buffer[0], row.value);
        }
        // Only preferredStereoChannels has this size. Both of its channel numbers are 1, as the
        // device has a single channel to offer for left and right.
        if (row.size == 8) {
            EXPECT_EQ(buffer[1], row.value);
        }
    }
}

// Reads every text twice to tell two kinds apart: a constant text is the same object each time, a
// fresh one is a new object with the same contents.
TEST_F(PropertiesTest, TextPropertiesAreFreshOrConstantAsTheyShouldBe) {
    struct Row {
        ObjectId object;
        std::uint32_t selector;
        std::string text;
        bool constant;
    };
    const Row rows[] = {
        {object::plugIn, selector::manufacturer, "Ombrelon Software", false},
        {object::plugIn, selector::resourceBundle, "", true},
        {object::device, selector::name, "Tessora Mikrofon", false},
        {object::device, selector::manufacturer, "Ombrelon Software", false},
        {object::device, selector::deviceUid, "3FE82EB7-ABF5-498D-A08F-932A025039DE", true},
        {object::device, selector::modelUid, "3FE82EB7-ABF5-498D-A08F-932A025039DE.model", true},
        {object::stream, selector::name, "Tessora Mikrofon", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The property's data is a reference and not the characters, so the size is that of one
        // 64-bit pointer, the same for the empty text as for the longest.
        EXPECT_EQ(sizeOf(row.object, {row.selector}), 8u);
        // Both texts are held until the pointers are compared. If the first were freed before the
        // second was made, the second could land at the same address and look like the same
        // object.
        const OwnedText first(read<TextRef>(row.object, {row.selector}));
        const OwnedText second(read<TextRef>(row.object, {row.selector}));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->text(), row.text);
        EXPECT_EQ(first->isConstant(), row.constant);
        // A fresh text is a new object every time.
        EXPECT_EQ(first.get() == second.get(), row.constant);
    }
}

TEST_F(PropertiesTest, FormatsRatesLayoutAndCustomList) {
    const auto format = read<StreamFormat>(object::stream, {selector::virtualFormat});
    const auto physical = read<StreamFormat>(object::stream, {selector::physicalFormat});
    // The byte comparison also covers whatever part of the structure the field checks below do not
    // name.
    EXPECT_EQ(std::memcmp(&format, &physical, sizeof(format)), 0);
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.formatId, code::linearPcm);
    // 9 is 1 | 8, the linear PCM flags for float and packed. The sizes follow from the rest: one
    // channel of 32 bits makes 4 bytes a frame, and one frame a packet makes 4 bytes a packet.
    EXPECT_EQ(format.formatFlags, 9u);
    EXPECT_EQ(format.bytesPerPacket, 4u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    EXPECT_EQ(format.bytesPerFrame, 4u);
    EXPECT_EQ(format.channelsPerFrame, 1u);
    EXPECT_EQ(format.bitsPerChannel, 32u);

    // Inside the loop, selector alone is the loop variable. Before :: the name still means the
    // namespace, because that lookup ignores variables.
    for (const std::uint32_t selector :
         {selector::availableVirtualFormats, selector::availablePhysicalFormats}) {
        const auto ranged = read<RangedFormat>(object::stream, {selector});
        EXPECT_EQ(std::memcmp(&ranged.format, &format, sizeof(format)), 0);
        // Minimum and maximum are equal, so the range offers a single rate and matches the nominal
        // rate read below.
        EXPECT_EQ(ranged.sampleRateRange.minimum, 48000.0);
        EXPECT_EQ(ranged.sampleRateRange.maximum, 48000.0);
    }

    EXPECT_EQ(read<double>(object::device, {selector::nominalSampleRate}), 48000.0);
    const auto rates = read<ValueRange>(object::device, {selector::availableSampleRates});
    EXPECT_EQ(rates.minimum, 48000.0);
    EXPECT_EQ(rates.maximum, 48000.0);

    const auto layout = read<ChannelLayout>(object::device, {selector::preferredChannelLayout});
    EXPECT_EQ(layout.layoutTag, 0u);
    EXPECT_EQ(layout.channelBitmap, 0u);
    EXPECT_EQ(layout.numberChannelDescriptions, 1u);
    EXPECT_EQ(layout.descriptions[0].label, 42u);
    EXPECT_EQ(layout.descriptions[0].flags, 0u);
    EXPECT_EQ(layout.descriptions[0].coordinates, (std::array<float, 3>{0, 0, 0}));

    const auto custom = read<CustomPropertyInfo>(object::device, {selector::customPropertyList});
    EXPECT_EQ(custom.selector, 0x777a6d73u);
    EXPECT_EQ(custom.propertyDataType, code::textReference);
    EXPECT_EQ(custom.qualifierDataType, 0u);
}

// A list whose first element does not fit answers ok with size 0 instead of a cut-off element,
// while a single value that does not fit is an error. Several rows are just one byte short: 55 for
// a ranged format of 40 + 16 bytes, 39 for a format of 40, 3 for a four-byte value.
TEST_F(PropertiesTest, SmallBuffersGiveAnEmptyAnswerOnlyWhereAllowed) {
    struct Row {
        ObjectId object;
        std::uint32_t selector;
        std::uint32_t size;
        Status status;
    };
    const Row rows[] = {
        {object::device, selector::relatedDevices, 0, status::ok},
        {object::device, selector::availableSampleRates, 8, status::ok},
        {object::device, selector::customPropertyList, 11, status::ok},
        {object::stream, selector::availableVirtualFormats, 55, status::ok},
        {object::stream, selector::availablePhysicalFormats, 40, status::ok},
        {object::device, selector::nominalSampleRate, 4, status::badPropertySize},
        {object::device, selector::preferredChannelLayout, 31, status::badPropertySize},
        {object::device, selector::statusText, 4, status::badPropertySize},
        {object::stream, selector::virtualFormat, 39, status::badPropertySize},
        {object::plugIn, selector::baseClass, 3, status::badPropertySize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.selector << " in " << std::dec
                                          << row.size);
        // The array is 64 bytes for every row; the driver learns the limit only from the row.size
        // passed to it.
        std::array<std::uint8_t, 64> buffer{};
        std::uint32_t size = 0xdead;
        const PropertyAddress address{row.selector};
        EXPECT_EQ(driver.GetPropertyData(ref(), row.object, &address, 0, nullptr, row.size,
                                         &size, buffer.data()),
                  row.status);
        // The size is checked only for accepted rows. For refused ones the test leaves open what
        // the driver does with it.
        if (row.status == status::ok) {
            EXPECT_EQ(size, 0u);
        }
    }
}

// Each call breaks one rule, so the status tells which check answered. A foreign reference or a
// missing pointer gives illegalOperation, an unknown object badObject, and an unknown selector
// unknownProperty. The property calls thus answer a foreign reference with illegalOperation, where
// QueryInterface and the device operations say badObject.
TEST_F(PropertiesTest, RefusalsOfThePropertyOperations) {
    MicrophoneDriver other(MicrophoneClocks::system());
    const DriverRef foreign = other.reference();
    const PropertyAddress name{selector::name};
    const PropertyAddress unknown{fourCharCode("zzzz")};
    // The device has this property for input, so only the scope is wrong. That makes it unknown,
    // unlike the stream list, which exists for output too and is just empty there.
    const PropertyAddress stereoOut{selector::preferredStereoChannels, scope::output};
    std::uint32_t size = 0;
    bool settable = false;
    std::array<std::uint8_t, 64> buffer{};

    EXPECT_FALSE(driver.HasProperty(foreign, object::device, &name));
    EXPECT_FALSE(driver.HasProperty(ref(), object::device, nullptr));
    // The objects are numbered 1 to 3: plug-in, device and stream. So 4 here and the 9 and 0
    // further down name nothing.
    EXPECT_FALSE(driver.HasProperty(ref(), 4, &name));
    EXPECT_FALSE(driver.HasProperty(ref(), object::device, &unknown));
    EXPECT_FALSE(driver.HasProperty(ref(), object::device, &stereoOut));
    // The temporary array lives until the end of the full expression, so the pointer from data()
    // stays valid for the whole call.
    EXPECT_FALSE(driver.HasProperty(ref(), object::device,
                                    std::array{PropertyAddress{selector::preferredChannelLayout,
                                                               scope::output}}.data()));

    EXPECT_EQ(driver.IsPropertySettable(foreign, object::device, &name, &settable),
              status::illegalOperation);
    EXPECT_EQ(driver.IsPropertySettable(ref(), object::device, nullptr, &settable),
              status::illegalOperation);
    EXPECT_EQ(driver.IsPropertySettable(ref(), object::device, &name, nullptr),
              status::illegalOperation);
    EXPECT_EQ(driver.IsPropertySettable(ref(), object::device, &unknown, &settable),
              status::unknownProperty);

    EXPECT_EQ(driver.GetPropertyDataSize(foreign, object::device, &name, 0, nullptr, &size),
              status::illegalOperation);
    EXPECT_EQ(driver.GetPropertyDataSize(ref(), object::device, &name, 0, nullptr, nullptr),
              status::illegalOperation);
    EXPECT_EQ(driver.GetPropertyDataSize(ref(), 9, &name, 0, nullptr, &size), status::badObject);
    EXPECT_EQ(driver.GetPropertyDataSize(ref(), object::device, &unknown, 0, nullptr, &size),
              status::unknownProperty);
    EXPECT_EQ(driver.GetPropertyDataSize(ref(), object::device, &stereoOut, 0, nullptr, &size),
              status::unknownProperty);

    EXPECT_EQ(driver.GetPropertyData(foreign, object::device, &name, 0, nullptr, 64, &size,
                                     buffer.data()),
              status::illegalOperation);
    EXPECT_EQ(driver.GetPropertyData(ref(), object::device, &name, 0, nullptr, 64, &size,
                                     nullptr),
              status::illegalOperation);
    EXPECT_EQ(driver.GetPropertyData(ref(), 0, &name, 0, nullptr, 64, &size, buffer.data()),
              status::badObject);
    EXPECT_EQ(driver.GetPropertyData(ref(), object::stream, &unknown, 0, nullptr, 64, &size,
                                     buffer.data()),
              status::unknownProperty);

    const std::uint32_t one = 1;
    EXPECT_EQ(driver.SetPropertyData(foreign, object::stream, &name, 0, nullptr, 4, &one),
              status::illegalOperation);
    EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, nullptr, 0, nullptr, 4, &one),
              status::illegalOperation);
    EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, &unknown, 0, nullptr, 4, &one),
              status::unknownProperty);
    // The name exists and 8 is its right size, so what is refused is the writing itself. A
    // selector the object lacks gets unknownProperty instead.
    EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, &name, 0, nullptr, 8, &buffer),
              status::unsupportedOperation);
}

// Asking about a read-only property is no error: the call answers ok and reports false. A settable
// property may still refuse values, as the rate does for all but 48000.
TEST_F(PropertiesTest, OnlyFormatsActiveFlagAndNominalRateAreSettable) {
    struct Row {
        ObjectId object;
        std::uint32_t selector;
        bool settable;
    };
    const Row rows[] = {
        {object::stream, selector::virtualFormat, true},
        {object::stream, selector::physicalFormat, true},
        {object::stream, selector::isActive, true},
        {object::device, selector::nominalSampleRate, true},
        {object::stream, selector::availableVirtualFormats, false},
        {object::stream, selector::name, false},
        {object::device, selector::statusText, false},
        {object::device, selector::name, false},
        {object::plugIn, selector::deviceList, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.selector);
        // Starts as the opposite of the expected answer, so the row fails if the call leaves the
        // flag alone.
        bool settable = !row.settable;
        const PropertyAddress address{row.selector};
        EXPECT_EQ(driver.IsPropertySettable(ref(), row.object, &address, &settable), status::ok);
        EXPECT_EQ(settable, row.settable);
    }
}

// A wrong rate gives illegalOperation here, whereas the same rate inside a stream format gives
// unsupportedFormat. The accepted 48000 is already the current rate, so no change is announced to
// the host.
TEST_F(PropertiesTest, SettingTheRateAcceptsOnly48000AndChangesNothing) {
    const PropertyAddress rate{selector::nominalSampleRate};
    const double values[] = {44100.0, 48000.0};
    EXPECT_EQ(driver.SetPropertyData(ref(), object::device, &rate, 0, nullptr, 8, &values[0]),
              status::illegalOperation);
    EXPECT_EQ(driver.SetPropertyData(ref(), object::device, &rate, 0, nullptr, 8, &values[1]),
              status::ok);
    EXPECT_EQ(driver.SetPropertyData(ref(), object::device, &rate, 0, nullptr, 4, &values[1]),
              status::badPropertySize);
    EXPECT_EQ(read<double>(object::device, {selector::nominalSampleRate}), 48000.0);
    EXPECT_TRUE(changed.empty());
}

TEST_F(PropertiesTest, SettingTheFormatAcceptsOnlyMonoFloat48000) {
    // The rows are built from the format the driver itself reports, so each bad row differs from
    // an accepted one only in the fields its edit touches.
    const auto good = read<StreamFormat>(object::stream, {selector::virtualFormat});
    struct Row {
        const char* what;
        StreamFormat format;
        std::uint32_t size;
        Status status;
    };
    // This local function hides the fixture's list of announcements, which has the same name and
    // so cannot be checked in this test without qualifying it.
    auto changed = [&](auto edit) {
        StreamFormat format = good;
        edit(format);
        return format;
    };
    const Row rows[] = {
        {"as offered", good, 40, status::ok},
        {"16-bit integer",
         changed([](StreamFormat& f) {
             f.formatFlags = 4 | 8;
             f.bitsPerChannel = 16;
             f.bytesPerFrame = f.bytesPerPacket = 2;
         }),
         40, status::unsupportedFormat},
        {"44100 Hz", changed([](StreamFormat& f) { f.sampleRate = 44100; }), 40,
         status::unsupportedFormat},
        {"stereo", changed([](StreamFormat& f) { f.channelsPerFrame = 2; }), 40,
         status::unsupportedFormat},
        {"not PCM", changed([](StreamFormat& f) { f.formatId = fourCharCode("aac "); }), 40,
         status::unsupportedFormat},
        {"float flag only", changed([](StreamFormat& f) { f.formatFlags = 1; }), 40, status::ok},
        {"39 bytes", good, 39, status::badPropertySize},
    };
    // Both selectors must take and refuse the same formats. The row with flags 1 is accepted
    // although the driver reports 9, so the flags need not match exactly.
    for (const std::uint32_t selector : {selector::virtualFormat, selector::physicalFormat}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            const PropertyAddress address{selector};
            EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, &address, 0, nullptr,
                                             row.size, &row.format),
                      row.status);
        }
    }
    // The last accepted format had flags 1, yet the stream still reports its own 9: accepting a
    // format does not store it.
    const auto after = read<StreamFormat>(object::stream, {selector::virtualFormat});
    EXPECT_EQ(std::memcmp(&after, &good, sizeof(good)), 0);
}

// Any nonzero value is stored as 1, which the 7 shows.
TEST_F(PropertiesTest, StreamActiveFlagFollowsItsSetter) {
    const PropertyAddress active{selector::isActive};
    const std::uint32_t values[] = {0, 7};
    EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, &active, 0, nullptr, 4, &values[0]),
              status::ok);
    EXPECT_EQ(read<std::uint32_t>(object::stream, {selector::isActive}), 0u);
    EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, &active, 0, nullptr, 4, &values[1]),
              status::ok);
    EXPECT_EQ(read<std::uint32_t>(object::stream, {selector::isActive}), 1u);
    // The eight bytes begin with values[0], which is 0. Had the oversized write been taken by its
    // first four bytes, the flag would now read 0 instead of 1.
    EXPECT_EQ(driver.SetPropertyData(ref(), object::stream, &active, 0, nullptr, 8, &values[0]),
              status::badPropertySize);
    EXPECT_EQ(read<std::uint32_t>(object::stream, {selector::isActive}), 1u);
}

// Starts are counted, and the property only says whether the count is above 0: two starts and one
// stop still read 1, and the second stop brings 0. The refused first StopIO must not push the
// count below 0, or the stop after the two starts would already read as idle.
TEST_F(PropertiesTest, IsRunningFollowsStartAndStop) {
    EXPECT_EQ(driver.StopIO(ref(), object::device), status::illegalOperation);
    EXPECT_EQ(driver.StartIO(ref(), object::device), status::ok);
    EXPECT_EQ(driver.StartIO(ref(), object::device), status::ok);
    EXPECT_EQ(read<std::uint32_t>(object::device, {selector::isRunning}), 1u);
    EXPECT_EQ(driver.StopIO(ref(), object::device), status::ok);
    EXPECT_EQ(read<std::uint32_t>(object::device, {selector::isRunning}), 1u);
    EXPECT_EQ(driver.StopIO(ref(), object::device), status::ok);
    EXPECT_EQ(read<std::uint32_t>(object::device, {selector::isRunning}), 0u);
    EXPECT_EQ(driver.StopIO(ref(), object::device), status::illegalOperation);
    EXPECT_EQ(driver.StartIO(ref(), object::stream), status::badObject);
}

TEST_F(PropertiesTest, BeforeTheAppWroteTheDeviceIsUnlistedButAnswersDirectly) {
    initialize(testRingName("never"));
    EXPECT_EQ(sizeOf(object::plugIn, {selector::deviceList}), 0u);
    EXPECT_EQ(sizeOf(object::plugIn, {selector::ownedObjects}), 0u);
    const TextObject uid = TextObject::constant("3FE82EB7-ABF5-498D-A08F-932A025039DE");
    // The qualifier's data is the reference itself, so the call gets the address of this variable
    // and a size of 8, and not the text object's own address.
    const TextRef qualifier = &uid;
    const PropertyAddress translate{selector::translateUidToDevice};
    // 99 is no object of the driver, so finding none afterwards proves the answer was written. An
    // unlisted device is reported that way with status ok, not as an error.
    ObjectId found = 99;
    std::uint32_t size = 0;
    EXPECT_EQ(driver.GetPropertyData(ref(), object::plugIn, &translate, 8, &qualifier, 4, &size,
                                     &found),
              status::ok);
    EXPECT_EQ(found, object::none);
    EXPECT_EQ(readText(object::device, selector::name), "Tessora Mikrofon");
    EXPECT_EQ(read<std::uint32_t>(object::device, {selector::objectClass}), code::deviceClass);
}

TEST_F(PropertiesTest, PublishedDeviceIsListedTranslatedAndAnnounced) {
    TestRing ring(testRingName("pub"));
    // Frames and a current heartbeat are in the ring before initialize runs, so the device is
    // published during that call and not by a later tick.
    ring.write(480);
    ring.beat(continuousNow);
    initialize(ring.name());
    // Initialize published without telling the host: the host reads the list afterwards.
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(read<ObjectId>(object::plugIn, {selector::deviceList}), object::device);
    EXPECT_EQ(read<ObjectId>(object::plugIn, {selector::ownedObjects}), object::device);

    const PropertyAddress translate{selector::translateUidToDevice};
    struct Row {
        const char* text;
        std::uint32_t qualifierSize;
        Status status;
        ObjectId found;
    };
    // Only the exact UID finds the device: the longer model UID and the lower-case spelling both
    // give none with status ok. With a wrong qualifier size the call fails and found keeps its 99.
    const Row rows[] = {
        {"3FE82EB7-ABF5-498D-A08F-932A025039DE", 8, status::ok, object::device},
        {"3FE82EB7-ABF5-498D-A08F-932A025039DE.model", 8, status::ok, object::none},
        {"3fe82eb7-abf5-498d-a08f-932a025039de", 8, status::ok, object::none},
        {"3FE82EB7-ABF5-498D-A08F-932A025039DE", 4, status::badPropertySize, 99},
        {"3FE82EB7-ABF5-498D-A08F-932A025039DE", 0, status::badPropertySize, 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.text << " " << row.qualifierSize);
        const TextObject text = TextObject::constant(row.text);
        const TextRef qualifier = &text;
        ObjectId found = 99;
        std::uint32_t size = 0;
        EXPECT_EQ(driver.GetPropertyData(ref(), object::plugIn, &translate, row.qualifierSize,
                                         &qualifier, 4, &size, &found),
                  row.status);
        EXPECT_EQ(found, row.found);
    }

    // The writer goes quiet: hidden at the first run after its heartbeat turned 5 s old, and
    // the host is told about both lists in one call.
    tick(5);
    ASSERT_FALSE(devicePublished());
    // The list was empty after initialize, so this single entry comes from the hiding. These
    // checks are ASSERTs because the lines below index into the lists and would read past their
    // end if an entry were missing.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].object, object::plugIn);
    ASSERT_EQ(changed[0].addresses.size(), 2u);
    EXPECT_EQ(changed[0].addresses[0].selector, selector::deviceList);
    EXPECT_EQ(changed[0].addresses[1].selector, selector::ownedObjects);
    for (const auto& address : changed[0].addresses) {
        EXPECT_EQ(address.scope, scope::global);
        EXPECT_EQ(address.element, mainElement);
    }
}

}  // namespace
}  // namespace tessora::microphone::testing
