// Stands in for Tessora in the relaunch and removal checks that run for real, in three roles:
//   removal-probe relaunch <record> <lock> <arguments...>
//       holds <lock>, hands reopenCommand(itself, arguments) to runAfterQuit and ends; the
//       started copy records (role below).
//   removal-probe uninstall
//       the removal's last steps as the model runs them: login item off, the clean-up after the
//       quit, the program's own files out of its install folder; refused (status 1) as the model
//       refuses, without an absolute home.
//   with TESSORA_PROBE_RECORD set: writes its arguments, each ended by a NUL, to that file, and
//       "<ended|running> <clean|leak>" to <file>.state: whether <lock> was free (the relauncher
//       had ended) and whether a loader variable reached it. The model's tests run it too.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/setup/AfterQuit.h"
#include "base/UserDefaults.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessora;

void writeWhole(const fs::path& file, const std::string& content) {
    const fs::path temporary = file.string() + ".part";
    std::ofstream(temporary, std::ios::binary) << content;
    fs::rename(temporary, file);  // the checks see the whole file or none
}

int record(const char* file, int argc, char** argv) {
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += std::string(argv[i]) + '\0';

    std::string state = "none";
    if (const char* lock = std::getenv("TESSORA_PROBE_LOCK")) {
        const int fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        state = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "ended" : "running";
    }
    bool leak = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        leak = leak || text.starts_with("LD_") || text.starts_with("GCONV_PATH=");
    }
    writeWhole(std::string(file) + ".state", state + (leak ? " leak" : " clean"));
    writeWhole(file, arguments);
    return 0;
}

int relaunch(int argc, char** argv) {
    if (argc < 4) return 2;
    const int fd = ::open(argv[3], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    ::setenv("TESSORA_PROBE_RECORD", argv[2], 1);
    ::setenv("TESSORA_PROBE_LOCK", argv[3], 1);
    const std::vector<std::string> arguments(argv + 4, argv + argc);
    runAfterQuit(reopenCommand(fs::read_symlink("/proc/self/exe"), arguments));
    return 0;  // the lock goes with this process
}

int uninstall() {
    if (const auto refusal = removalRefusal()) {
        std::fprintf(stderr, "removal-probe: Entfernen abgelehnt: %s\n", refusal->c_str());
        return 1;
    }
    LoginItem().set(false);
    base::UserDefaults defaults = base::UserDefaults::openStandard();
    removeLeftoversAfterQuit(defaults);
    removeApplication(fs::read_symlink("/proc/self/exe"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("TESSORA_PROBE_RECORD")) return record(file, argc, argv);
    const std::string_view role = argc > 1 ? argv[1] : "";
    if (role == "relaunch") return relaunch(argc, argv);
    if (role == "uninstall") return uninstall();
    std::fprintf(stderr, "removal-probe: relaunch <record> <lock> <arguments...> | uninstall\n");
    return 2;
}
