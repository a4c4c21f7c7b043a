#pragma once
// The log of the frame pipeline and its privacy picture: subsystem "software.ombrelon.tessora",
// category "pipeline". Any thread.

#include "base/Log.h"

namespace tessora {

inline constexpr base::Log pipelineLog{"software.ombrelon.tessora", "pipeline"};

}  // namespace tessora
