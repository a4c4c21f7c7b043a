/*
 * Builds the user's text and the log line for a capture error. Both take the step name from
 * stepText, whose strings are marked for translation but returned untranslated; stepLabel
 * translates them when called, so it follows the translators installed at that moment.
 */
#include "NorvKamera/microphone/MicrophoneError.h"

#include <QCoreApplication>
#include <QString>

namespace tessora {

namespace {

// One table for both forms, so the log text cannot drift from what the user reads.
const char* stepText(MicrophoneError::Step step) {
    switch (step) {
    case MicrophoneError::Step::readFormat: return QT_TRANSLATE_NOOP("MicrophoneError", "Format lesen");
    case MicrophoneError::Step::createIOProc:
        return QT_TRANSLATE_NOOP("MicrophoneError", "Aufnahmestrom anlegen");
    case MicrophoneError::Step::start: return QT_TRANSLATE_NOOP("MicrophoneError", "Mikrofon starten");
    }
    // Reached for a number outside the enumerators; the message then carries an empty step name.
    return "";
}

}  // namespace

QString MicrophoneError::stepLabel(Step step) {
    return QCoreApplication::translate("MicrophoneError", stepText(step));
}

QString MicrophoneError::errorDescription() const {
    switch (kind) {
    case Kind::unsupportedFormat:
        return QCoreApplication::translate(
                   "MicrophoneError", "Mikrofon liefert ein Format, das die App nicht liest (%1)")
            .arg(QString::fromStdString(text));
    case Kind::coreAudio:
        // Both markers are replaced in one call, so a percent sequence inside the label is not
        // taken for a marker. Step start with status -13 gives "Mikrofon starten fehlgeschlagen
        // (PipeWire -13)" when untranslated.
        return QCoreApplication::translate("MicrophoneError", "%1 fehlgeschlagen (PipeWire %2)",
                                           "Schritt, PipeWire-Status (Zahl ohne Tausendertrenner)")
            .arg(stepLabel(step), QString::number(status));
    }
    return {};
}

std::string MicrophoneError::logText() const {
    switch (kind) {
    case Kind::unsupportedFormat:
        return "Mikrofon liefert ein Format, das die App nicht liest (" + text + ")";
    case Kind::coreAudio:
        return std::string(stepText(step)) + " fehlgeschlagen (PipeWire " + std::to_string(status) +
               ")";
    }
    return {};
}

}  // namespace tessora
