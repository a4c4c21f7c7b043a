/*
 * A once_flag guards pw_init, so callers that race the first one wait until it has finished.
 */
#include "platform/pipewire/PipeWireInit.h"

#include <mutex>

#include <pipewire/pipewire.h>

namespace tessora::platform {

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace tessora::platform
