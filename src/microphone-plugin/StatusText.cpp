/*
 * Builds the status JSON by appending fixed key fragments and converted values to one string, then
 * cuts it to length. The keys are literals and the values only flags and numbers, so nothing needs
 * escaping.
 */
#include "microphone-plugin/StatusText.h"

#include <array>
#include <charconv>

#include "microphone-plugin/DeviceConstants.h"

namespace tessora::microphone {

namespace {

template <class... Format>
void appendNumber(std::string& text, auto number, Format... format) {
    // Wide enough for any double in fixed notation; the cut below limits the whole text.
    std::array<char, 320> digits{};
    // The format pack is empty for integers; the double passes fixed notation and one decimal. Its
    // longest form then takes 312 characters: a sign, 309 digits, the point and the decimal.
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number,
                                      format...);
    text.append(digits.data(), result.ptr);
}

void appendFlag(std::string& text, bool flag) { text += flag ? "true" : "false"; }

}  // namespace

std::string statusText(const StatusValues& values) {
    std::string text;
    text.reserve(statusTextBufferBytes);
    text += "{\"published\":";
    appendFlag(text, values.published);
    text += ",\"ringAttached\":";
    appendFlag(text, values.ringAttached);
    text += ",\"writerAlive\":";
    appendFlag(text, values.writerAlive);
    text += ",\"ioRunning\":";
    appendNumber(text, values.ioRunning);
    text += ",\"fillFrames\":";
    appendNumber(text, values.fillFrames);
    text += ",\"targetFillFrames\":";
    appendNumber(text, timing::targetFillFrames);
    text += ",\"underruns\":";
    appendNumber(text, values.underruns);
    text += ",\"resyncs\":";
    appendNumber(text, values.resyncs);
    text += ",\"framesRead\":";
    appendNumber(text, values.framesRead);
    text += ",\"rateDeviationPpm\":";
    // One decimal is always written: 12.34 becomes 12.3, and 5 becomes 5.0.
    appendNumber(text, values.rateDeviationPpm, std::chars_format::fixed, 1);
    text += '}';
    // A text of 351 bytes passes whole; 352 or more are cut to 351.
    if (text.size() >= statusTextBufferBytes) text.resize(statusTextBufferBytes - 1);
    return text;
}

}  // namespace tessora::microphone
