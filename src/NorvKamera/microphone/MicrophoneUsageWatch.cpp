#include "NorvKamera/microphone/MicrophoneUsageWatch.h"

namespace tessora {

MicrophoneUsageWatch::MicrophoneUsageWatch(QObject* parent) : QObject(parent) {}

}  // namespace tessora
