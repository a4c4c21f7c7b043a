#pragma once
// Why a microphone capture cannot be created or started: the device delivers a format the
// renderer does not read, or a PipeWire step failed with a status (a negative errno).
// Thread: any; a plain value, thrown by MicrophoneCapture. errorDescription() is the text the
// user sees in the pipeline's status; logText() the German line base::logDescription logs.

#include <cstdint>
#include <string>

class QString;

namespace tessora {

struct MicrophoneError {
    enum class Kind {
        unsupportedFormat,  // `text` says what the device delivers
        coreAudio,          // `step` failed with `status`
    };
    enum class Step {
        readFormat,    // reading the device's stream format
        createIOProc,  // creating the capture stream
        start,         // starting the capture stream
    };

    Kind kind = Kind::coreAudio;
    Step step = Step::readFormat;
    std::string text{};
    std::int32_t status = 0;

    static MicrophoneError unsupportedFormat(std::string text) {
        return {Kind::unsupportedFormat, Step::readFormat, std::move(text), 0};
    }
    static MicrophoneError coreAudio(Step step, std::int32_t status) {
        return {Kind::coreAudio, step, {}, status};
    }

    // "Mikrofon liefert ein Format, das die App nicht liest (<text>)", or
    // "<step label> fehlgeschlagen (PipeWire <status>)", translated.
    QString errorDescription() const;
    // The same text, untranslated.
    std::string logText() const;

    // The step's label: "Format lesen", "Aufnahmestrom anlegen", "Mikrofon starten".
    static QString stepLabel(Step step);

    friend bool operator==(const MicrophoneError&, const MicrophoneError&) = default;
};

}  // namespace tessora
