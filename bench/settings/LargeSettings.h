#pragma once
// A large settings document for the benchmarks: 8 profiles with 100 terms each, a mask with 6
// areas and 500 brush points, and a stored camera. It stands for the biggest documents users
// keep, which are rewritten on every change and decoded once per start.

#include "NorvKamera/core/AppSettings.h"

namespace tessora::bench {

AppSettings largeSettings();

}  // namespace tessora::bench
