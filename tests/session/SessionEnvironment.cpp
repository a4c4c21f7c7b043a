// Puts a session test program into the private desktop session: before the first test it
// reads the KEY=VALUE lines tests/session/start wrote to TESSORA_SESSION_DIR/env and
// setenv()s them, so every PipeWire, D-Bus and pulse client the tests make (and every child
// they spawn) reaches the session's daemons, never the developer's own.
// Thread: main, once, before any test. No or a malformed file fails every test with the reason.
// A test program started by tests/session/run finds its own session's folder in the
// environment variable TESSORA_SESSION_DIR instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string sessionDirectory()
{
    const char* own = std::getenv("TESSORA_SESSION_DIR");
    return own != nullptr && *own != '\0' ? own : TESSORA_SESSION_DIR;
}

bool isVariableName(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

class SessionEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string path = sessionDirectory() + "/env";
        std::ifstream file(path);
        if (!file) {
            // ctest starts the session through the fixture tessora_session; a program run by
            // hand needs `ctest -R 'session\.start'` first (and `ctest -R 'session\.stop'` after).
            GTEST_FAIL() << "no session environment at " << path
                         << "; start the session first: ctest -R 'session\\.start'";
        }
        std::string line;
        int number = 0;
        int applied = 0;
        while (std::getline(file, line)) {
            ++number;
            if (line.empty()) {
                continue;
            }
            const auto equals = line.find('=');
            const std::string name = line.substr(0, equals);
            if (equals == std::string::npos || !isVariableName(name)) {
                GTEST_FAIL() << path << ":" << number << ": not a KEY=VALUE line: " << line;
            }
            if (::setenv(name.c_str(), line.c_str() + equals + 1, 1) != 0) {
                GTEST_FAIL() << "setenv(" << name << ") failed";
            }
            ++applied;
        }
        if (applied == 0) {
            GTEST_FAIL() << path << " holds no variables";
        }
    }
};

// gtest_main runs the tests; registering from a static initialiser is how a library adds
// an environment to it. gtest owns the object.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace
