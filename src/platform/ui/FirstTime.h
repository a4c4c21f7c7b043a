#pragma once
// Whether a key comes up for the first time in this process: for what the views ask of the
// platform layer by a name it lacks, which is logged once per name. Thread: any.

#include <string>

namespace tessora::platform {

bool firstTime(const std::string& key);

}  // namespace tessora::platform
