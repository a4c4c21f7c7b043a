// The property operations of the driver: what the plug-in object (1), the device (2) and its
// input stream (3) answer, with sizes, scope conditions and the few settable rows.

#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "microphone-plugin/DeviceConstants.h"
#include "microphone-plugin/MicrophoneDriver.h"
#include "microphone-plugin/TextObject.h"

namespace tessora::microphone {

namespace {

// Texts made anew for every read; the caller releases them.
enum class FreshText { name, manufacturer, status };
// 'uidd': its value depends on the qualifier.
struct UidToDevice {};
using OneToOne = std::array<std::uint32_t, 2>;

using Value = std::variant<std::monostate, std::uint32_t, OneToOne, double, ValueRange,
                           StreamFormat, RangedFormat, ChannelLayout, CustomPropertyInfo, TextRef,
                           FreshText, UidToDevice>;

// What one selector answers: lookUp fills it, SizeOf measures the value and Writer copies it out.
struct Answer {
    Value value;
    // A buffer smaller than the value gets an empty answer rather than '!siz'.
    bool emptyWhenSmaller = false;
    // Says that SetPropertyData has a branch for the selector, which may still accept nothing but
    // the present value. Keep the two in step.
    bool settable = false;
};

// What the answers depend on, read once per call.
struct State {
    // The defaults serve the callers that ask just whether a selector exists or can be set;
    // neither depends on the state.
    bool published = false;
    bool running = false;
    bool streamActive = false;
};

// The plain overloads win over the generic one for types whose stored form is not what the caller
// receives: a FreshText is an enum in the variant but goes out as a pointer, and UidToDevice is an
// empty struct that goes out as an object id.
struct SizeOf {
    std::uint32_t operator()(std::monostate) const { return 0; }
    std::uint32_t operator()(FreshText) const { return sizeof(TextRef); }
    std::uint32_t operator()(UidToDevice) const { return sizeof(ObjectId); }
    std::uint32_t operator()(const auto& value) const { return sizeof(value); }
};

std::uint32_t sizeOf(const Value& value) { return std::visit(SizeOf{}, value); }

// One text shared by all reads, made at the first call and kept until the process ends, unlike the
// FreshText ones.
const TextObject& deviceUidText() {
    static const TextObject text = TextObject::constant(device::uid);
    return text;
}

const TextObject& modelUidText() {
    static const TextObject text = TextObject::constant(device::modelUid);
    return text;
}

const TextObject& emptyText() {
    static const TextObject text = TextObject::constant("");
    return text;
}

// The sizes hang together: 32 bits in one channel make 4 bytes a frame, and one frame a packet
// makes 4 bytes a packet. isAcceptedFormat and the node's bytesPerFrame rely on the same layout,
// so a change here has to reach them too.
constexpr StreamFormat streamFormat{
    .sampleRate = device::sampleRate,
    .formatId = code::linearPcm,
    .formatFlags = formatFlag::isFloat | formatFlag::isPacked,
    .bytesPerPacket = 4,
    .framesPerPacket = 1,
    .bytesPerFrame = 4,
    .channelsPerFrame = device::channels,
    .bitsPerChannel = 32,
};

constexpr ValueRange rateRange{device::sampleRate, device::sampleRate};

constexpr std::uint32_t monoLabel = 42;

bool isGlobalOrInput(const PropertyAddress& address) {
    return address.scope == scope::global || address.scope == scope::input;
}

// The scope plays no part in these answers. An unlisted selector gives nullopt, which callers
// report as unknownProperty or, in HasProperty, as false.
std::optional<Answer> plugInProperty(const PropertyAddress& address, const State& state) {
    switch (address.selector) {
        case selector::baseClass: return Answer{code::audioObject};
        case selector::objectClass: return Answer{code::plugInClass};
        case selector::owner: return Answer{object::none};
        case selector::manufacturer: return Answer{FreshText::manufacturer};
        case selector::ownedObjects:
        case selector::deviceList:
            // Unpublished, the list is empty rather than unknown: size 0 instead of the 4 bytes of
            // one object id.
            return state.published ? Answer{object::device} : Answer{std::monostate{}};
        case selector::boxList: return Answer{std::monostate{}};
        // The lookup needs the qualifier, so it waits until Writer runs.
        case selector::translateUidToDevice: return Answer{UidToDevice{}};
        case selector::translateUidToBox: return Answer{object::none};
        case selector::resourceBundle: return Answer{&emptyText()};
    }
    return std::nullopt;
}

// The device answers the same whether or not it is published.
std::optional<Answer> deviceProperty(const PropertyAddress& address, const State& state) {
    // Outside these scopes the selectors that depend on it answer 0 or an empty list, or do not
    // exist at all.
    const bool globalOrInput = isGlobalOrInput(address);
    switch (address.selector) {
        case selector::baseClass: return Answer{code::audioObject};
        case selector::objectClass: return Answer{code::deviceClass};
        case selector::owner: return Answer{object::plugIn};
        case selector::name: return Answer{FreshText::name};
        case selector::manufacturer: return Answer{FreshText::manufacturer};
        case selector::deviceUid: return Answer{&deviceUidText()};
        case selector::modelUid: return Answer{&modelUidText()};
        case selector::transportType: return Answer{code::virtualTransport};
        case selector::relatedDevices:
            // A list may come back empty: with a buffer of 2 bytes the caller gets size 0 and ok
            // here, while isAlive with the same buffer gets badPropertySize.
            return Answer{.value = object::device, .emptyWhenSmaller = true};
        case selector::clockDomain: return Answer{std::uint32_t{0}};
        case selector::isAlive: return Answer{std::uint32_t{1}};
        case selector::isRunning: return Answer{std::uint32_t{state.running ? 1u : 0u}};
        case selector::canBeDefault: return Answer{std::uint32_t{globalOrInput ? 1u : 0u}};
        case selector::canBeDefaultSystem: return Answer{std::uint32_t{0}};
        case selector::latency: return Answer{std::uint32_t{0}};
        case selector::safetyOffset: return Answer{std::uint32_t{0}};
        case selector::ownedObjects:
        case selector::streams:
            return globalOrInput ? Answer{object::stream} : Answer{std::monostate{}};
        case selector::controlList: return Answer{std::monostate{}};
        case selector::nominalSampleRate:
            // Settable although the rate is fixed: SetPropertyData accepts the present rate and
            // refuses others.
            return Answer{.value = device::sampleRate, .settable = true};
        case selector::availableSampleRates:
            return Answer{.value = rateRange, .emptyWhenSmaller = true};
        case selector::isHidden: return Answer{std::uint32_t{0}};
        case selector::preferredStereoChannels:
            if (!globalOrInput) return std::nullopt;
            // Left and right both take channel 1, the one channel there is.
            return Answer{OneToOne{1, 1}};
        case selector::preferredChannelLayout: {
            if (!globalOrInput) return std::nullopt;
            ChannelLayout layout{.numberChannelDescriptions = 1};
            layout.descriptions[0] = ChannelDescription{.label = monoLabel};
            return Answer{layout};
        }
        case selector::zeroTimeStampPeriod: return Answer{device::zeroTimeStampPeriod};
        case selector::customPropertyList:
            // Announces the statusText selector below and that its value is a text reference; the
            // type has to match what Writer hands out for FreshText::status.
            return Answer{.value = CustomPropertyInfo{selector::statusText, code::textReference, 0},
                          .emptyWhenSmaller = true};
        case selector::statusText: return Answer{FreshText::status};
    }
    return std::nullopt;
}

// Like the plug-in's answers these ignore the scope, and isActive alone follows the state; the
// rest are fixed.
std::optional<Answer> streamProperty(const PropertyAddress& address, const State& state) {
    switch (address.selector) {
        case selector::baseClass: return Answer{code::audioObject};
        case selector::objectClass: return Answer{code::streamClass};
        case selector::owner: return Answer{object::device};
        case selector::name: return Answer{FreshText::name};
        case selector::isActive:
            return Answer{.value = std::uint32_t{state.streamActive ? 1u : 0u}, .settable = true};
        case selector::direction: return Answer{std::uint32_t{1}};  // input
        case selector::terminalType: return Answer{code::microphoneTerminal};
        case selector::startingChannel: return Answer{std::uint32_t{1}};
        case selector::latency: return Answer{std::uint32_t{0}};
        case selector::virtualFormat:
        case selector::physicalFormat: return Answer{.value = streamFormat, .settable = true};
        case selector::availableVirtualFormats:
        case selector::availablePhysicalFormats:
            return Answer{.value = RangedFormat{streamFormat, rateRange}, .emptyWhenSmaller = true};
    }
    return std::nullopt;
}

// Writes one value into the caller's buffer, which is large enough.
struct Writer {
    // The references and pointers belong to one GetPropertyData call, so a Writer must not outlive
    // it.
    const State& state;
    const std::string& statusJson;
    std::uint32_t qualifierSize;
    const void* qualifier;
    void* data;

    // memcpy makes no demand on the alignment of the caller's buffer.
    Status copy(const void* value, std::size_t bytes) const {
        std::memcpy(data, value, bytes);
        return status::ok;
    }
    Status operator()(std::monostate) const { return status::ok; }
    // The new text's reference passes to the caller. GetPropertyData checks the buffer before it
    // visits, so no text is made that could not be handed over.
    Status operator()(FreshText which) const {
        TextRef text = nullptr;
        switch (which) {
            case FreshText::name: text = TextObject::create(device::name); break;
            case FreshText::manufacturer: text = TextObject::create(device::manufacturer); break;
            case FreshText::status: text = TextObject::create(statusJson); break;
        }
        return copy(&text, sizeof(text));
    }
    // The qualifier holds a TextRef, not the characters. The device is found only while it is
    // published; a null or foreign uid, or an unpublished device, still succeeds and yields
    // object::none. Just a missing or wrongly sized qualifier is an error.
    Status operator()(UidToDevice) const {
        if (qualifierSize != sizeof(TextRef) || qualifier == nullptr) {
            return status::badPropertySize;
        }
        TextRef uid = nullptr;
        std::memcpy(&uid, qualifier, sizeof(uid));
        const ObjectId found =
            state.published && uid != nullptr && uid->text() == std::string_view(device::uid)
                ? object::device
                : object::none;
        return copy(&found, sizeof(found));
    }
    Status operator()(const auto& value) const { return copy(&value, sizeof(value)); }
};

// Lets the Get operations tell an unknown object, badObject, from an unknown selector,
// unknownProperty; lookUp returns nullopt for both.
bool isKnownObject(ObjectId object) {
    return object == object::plugIn || object == object::device || object == object::stream;
}

std::optional<Answer> lookUp(ObjectId object, const PropertyAddress& address, const State& state) {
    switch (object) {
        case object::plugIn: return plugInProperty(address, state);
        case object::device: return deviceProperty(address, state);
        case object::stream: return streamProperty(address, state);
    }
    return std::nullopt;
}

// Compares the encoding, rate, channel count and sample width, and leaves the byte counts and the
// other flags unchecked. 48000 Hz float PCM with one 32-bit channel passes whatever its packed
// flag says; 44100 Hz does not.
bool isAcceptedFormat(const StreamFormat& format) {
    return format.formatId == code::linearPcm && format.sampleRate == device::sampleRate &&
           format.channelsPerFrame == 1 && format.bitsPerChannel == 32 &&
           (format.formatFlags & formatFlag::isFloat) != 0;
}

}  // namespace

bool MicrophoneDriver::HasProperty(DriverRef driver, ObjectId object,
                                   const PropertyAddress* address) {
    if (isForeign(driver) || address == nullptr) return false;
    // An empty State will do, since published, running and active change values but not which
    // selectors exist.
    return lookUp(object, *address, State{}).has_value();
}

Status MicrophoneDriver::IsPropertySettable(DriverRef driver, ObjectId object,
                                            const PropertyAddress* address, bool* settable) {
    if (isForeign(driver) || address == nullptr || settable == nullptr) {
        return status::illegalOperation;
    }
    // An unknown object ends up as unknownProperty here too, not as badObject.
    const auto answer = lookUp(object, *address, State{});
    if (!answer) return status::unknownProperty;
    *settable = answer->settable;
    return status::ok;
}

Status MicrophoneDriver::GetPropertyDataSize(DriverRef driver, ObjectId object,
                                             const PropertyAddress* address,
                                             std::uint32_t /*qualifierSize*/,
                                             const void* /*qualifier*/, std::uint32_t* size) {
    if (isForeign(driver) || address == nullptr || size == nullptr) {
        return status::illegalOperation;
    }
    if (!isKnownObject(object)) return status::badObject;
    // published is the one part of the state that changes a size: the plug-in's device list has 4
    // bytes or none. The state lock is therefore not needed.
    const auto answer = lookUp(object, *address, State{.published = m_published.load()});
    if (!answer) return status::unknownProperty;
    *size = sizeOf(answer->value);
    return status::ok;
}

// Works in four steps: check the arguments, collect the state, look up the answer, then measure
// and write it. The caller's size is written on success alone and may be smaller than the buffer:
// an 8-byte buffer for a 4-byte value gets size 4.
Status MicrophoneDriver::GetPropertyData(DriverRef driver, ObjectId object,
                                         const PropertyAddress* address,
                                         std::uint32_t qualifierSize, const void* qualifier,
                                         std::uint32_t bufferSize, std::uint32_t* size,
                                         void* data) {
    if (isForeign(driver) || address == nullptr || size == nullptr || data == nullptr) {
        return status::illegalOperation;
    }
    if (!isKnownObject(object)) return status::badObject;
    State state{.published = m_published.load()};
    {
        // Held just for the copy, so making the answer does not keep the lock. The count becomes a
        // flag: a count of 2 still gives isRunning 1.
        std::lock_guard lock(sperre);
        state.running = m_ioRunning.load(std::memory_order_relaxed) > 0;
        state.streamActive = m_streamActive;
    }
    const auto answer = lookUp(object, *address, state);
    if (!answer) return status::unknownProperty;
    const std::uint32_t valueSize = sizeOf(answer->value);
    if (bufferSize < valueSize) {
        if (!answer->emptyWhenSmaller) return status::badPropertySize;
        *size = 0;
        return status::ok;
    }

    // Made only when asked for: it loads every counter.
    const bool wantsStatus = std::holds_alternative<FreshText>(answer->value) &&
                             std::get<FreshText>(answer->value) == FreshText::status;
    // Has to outlive the visit, as Writer keeps a reference to it.
    const std::string statusJson = wantsStatus ? statusText(statusValues()) : std::string();
    const Status result =
        std::visit(Writer{state, statusJson, qualifierSize, qualifier, data}, answer->value);
    if (result == status::ok) *size = valueSize;
    return result;
}

// Checks run in a fixed order: the selector, then the size, then the data pointer, so a null
// pointer with a wrong size reports badPropertySize. Selectors that exist but have no branch below
// fall through to unsupportedOperation.
Status MicrophoneDriver::SetPropertyData(DriverRef driver, ObjectId object,
                                         const PropertyAddress* address,
                                         std::uint32_t /*qualifierSize*/,
                                         const void* /*qualifier*/, std::uint32_t size,
                                         const void* data) {
    if (isForeign(driver) || address == nullptr) return status::illegalOperation;
    if (!lookUp(object, *address, State{})) return status::unknownProperty;
    // Accepted sets change nothing but the stream's is-active flag and notify nobody.
    if (object == object::device && address->selector == selector::nominalSampleRate) {
        if (size != sizeof(double)) return status::badPropertySize;
        if (data == nullptr) return status::illegalOperation;
        double rate = 0;
        std::memcpy(&rate, data, sizeof(rate));
        // An exact comparison: 48000 is accepted without effect, 44100 refused.
        return rate == device::sampleRate ? status::ok : status::illegalOperation;
    }
    if (object == object::stream && address->selector == selector::isActive) {
        if (size != sizeof(std::uint32_t)) return status::badPropertySize;
        if (data == nullptr) return status::illegalOperation;
        std::uint32_t active = 0;
        std::memcpy(&active, data, sizeof(active));
        // Pairs with the lock in GetPropertyData. Any nonzero number counts as active and reads
        // back as 1.
        std::lock_guard lock(sperre);
        m_streamActive = active != 0;
        return status::ok;
    }
    if (object == object::stream && (address->selector == selector::virtualFormat ||
                                     address->selector == selector::physicalFormat)) {
        if (size != sizeof(StreamFormat)) return status::badPropertySize;
        if (data == nullptr) return status::illegalOperation;
        StreamFormat format;
        std::memcpy(&format, data, sizeof(format));
        return isAcceptedFormat(format) ? status::ok : status::unsupportedFormat;
    }
    return status::unsupportedOperation;
}

}  // namespace tessora::microphone
