// The clip recorder's failure texts and its least factory: until clips can be written, every
// start ends in the writer failure "Clips sind noch nicht verfügbar". Thread: any (the
// description is translated, so the main thread in practice).

#include "NorvKamera/camera/ClipRecorder.h"

#include <QCoreApplication>

namespace tessora {

std::string ClipRecorder::Failure::description() const {
    if (m_kind == Kind::noFrames)
        return QCoreApplication::translate("ClipRecorder", "Kein Bild aufgenommen").toStdString();
    return m_text;
}

std::shared_ptr<ClipRecorder> ClipRecorder::create(const std::filesystem::path& /*file*/,
                                                   std::int64_t /*width*/,
                                                   std::int64_t /*height*/, std::int64_t /*fps*/,
                                                   ClipAudioTap* /*tap*/, bool /*ai*/) {
    throw Failure::writer("Clips sind noch nicht verfügbar");
}

}  // namespace tessora
