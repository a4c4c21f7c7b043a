/*
 * Remembers keys in a mutex-guarded set for the life of the process; insert reports whether the
 * key was new.
 */
#include "platform/ui/FirstTime.h"

#include <mutex>
#include <set>

namespace tessora::platform {

bool firstTime(const std::string& key) {
    static std::mutex sperre;
    static std::set<std::string> seen;
    std::lock_guard guard(sperre);
    return seen.insert(key).second;
}

}  // namespace tessora::platform
