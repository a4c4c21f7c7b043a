/*
 * Wraps two libc calls so that a test can make them misbehave. The two setters store the armed
 * fault in variables shared with the extern "C" wrappers, which otherwise pass the call on to the
 * real function.
 */
#include "microphone-ring/FaultInjection.h"

#include <cerrno>
#include <utility>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "microphone-ring/TestRing.h"

namespace tessora::testing {
namespace {

std::string replanted;
int fchmodError = 0;

template <class Function>
Function* libcFunction(const char* name) {
    // RTLD_NEXT looks past this program's own definition; a plain lookup could find the wrapper
    // again and recurse.
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void replantAfterUnlink(std::string name) { replanted = std::move(name); }
void failFchmodWith(int error) { fchmodError = error; }

}  // namespace tessora::testing

extern "C" int shm_unlink(const char* name) noexcept {
    using namespace tessora::testing;
    static auto* real = libcFunction<int(const char*)>("shm_unlink");
    const int result = real(name);
    if (result == 0 && !replanted.empty() && replanted == name) {
        // Emptying the name before planting makes the fault fire once.
        const std::string again = std::exchange(replanted, {});
        makeObject(again, 1000, 0600);
    }
    return result;
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    using namespace tessora::testing;
    static auto* real = libcFunction<int(int, mode_t)>("fchmod");
    if (fchmodError != 0) {
        errno = fchmodError;
        return -1;
    }
    return real(fd, mode);
}
