#pragma once
// Copies a finished clip into a second file with other metadata, packets untouched: the late AI
// description, which the writer cannot add once writing began. The copy keeps the audio's edit
// list and puts the movie header first. Thread: any (a worker thread of the recorder); throws
// ClipRecorder::Failure: "Export" when the copy cannot be set up, FFmpeg's text otherwise.

#include <filesystem>
#include <vector>

#include "NorvKamera/camera/ClipWriter.h"

namespace tessora {

struct ClipRemux {
    // `to` exists already (made exclusively) and is written from the start.
    static void run(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<ClipMetadataItem>& metadata);
};

}  // namespace tessora
