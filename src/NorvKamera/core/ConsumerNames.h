#pragma once
// The names the panel shows for the virtual camera's consumers, which the camera reports as
// executable names: the Name= of the first desktop entry in the data dirs' applications/ whose
// id is the executable's name + ".desktop" or whose Exec or TryExec program has that basename;
// else the name as it is. Files over 64 KiB and unreadable or malformed ones are skipped.
// Thread: any; reads the file system on every call.

#include <filesystem>
#include <string>
#include <vector>

namespace tessora {

std::string consumerDisplayName(const std::string& executable,
                                const std::vector<std::filesystem::path>& dataDirs);

// $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share:/usr/share);
// relative entries are ignored, as the base-directory rules say.
std::vector<std::filesystem::path> xdgDataDirs();

}  // namespace tessora
