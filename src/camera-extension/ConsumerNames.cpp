/*
 * Derives a display name and a pid for a consumer from its identity fields. consumerName tries the
 * executable behind the security pid, then the binary, the application name and the process id as
 * text, and passes the one it picks through cleanClientName. consumerPid looks at the two pid
 * fields in the same order. Empty strings count as absent in both.
 */
#include "camera-extension/ConsumerNames.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string>

#include <unistd.h>

namespace tessora::camera {

namespace {

constexpr std::size_t maxNameBytes = 64;

const std::string* present(const std::optional<std::string>& value) {
    return value && !value->empty() ? &*value : nullptr;
}

}  // namespace

base::Expected<std::string, int> procExecutablePath(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    // readlink writes no terminator and cuts a long target silently, so only the returned length
    // delimits the text.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length < 0) {
        return base::unexpected(errno);
    }
    if (static_cast<std::size_t>(length) == sizeof target) {
        return base::unexpected(ENAMETOOLONG);  // possibly cut off, so never compared
    }
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::string> procExecutableName(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto executable = procExecutablePath(pid);
    if (!executable) {
        return std::nullopt;
    }
    const std::string_view path = *executable;
    const auto slash = path.rfind('/');
    // "/usr/bin/foo" gives "foo"; a path ending in a slash leaves nothing and yields no name.
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return std::nullopt;
    }
    return std::string(base);
}

std::optional<pid_t> parsePid(std::string_view text) {
    pid_t pid = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, pid);
    // The whole text must be a number: "12x" leaves a rest and "+5" does not parse, while "-5"
    // parses but is not positive.
    if (text.empty() || error != std::errc() || rest != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::string cleanClientName(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(std::min(name.size(), maxNameBytes));
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // One byte replaces one byte, and bytes from 0x80 up pass, so multi-byte sequences stay
        // whole.
        cleaned.push_back(c == ',' || byte < 0x20 || byte == 0x7f ? '_' : c);
    }
    if (cleaned.size() > maxNameBytes) {
        // cleaned[cut] is the first byte to go. If a two-byte character occupies indexes 63 and
        // 64, cut moves back to 63 and the whole character is dropped.
        std::size_t cut = maxNameBytes;
        // Back up over continuation bytes to the start of the sequence that would be split.
        while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        cleaned.resize(cut);
    }
    return cleaned;
}

std::optional<std::string> consumerName(const ConsumerIdentity& identity,
                                        const ExecutableName& executableName) {
    // A pid that does not parse, or whose executable cannot be named, falls through to the next
    // source.
    if (const std::string* pid = present(identity.securityPid)) {
        if (const auto parsed = parsePid(*pid); parsed && executableName) {
            if (auto name = executableName(*parsed); name && !name->empty()) {
                return cleanClientName(*name);
            }
        }
    }
    if (const std::string* binary = present(identity.processBinary)) {
        return cleanClientName(*binary);
    }
    if (const std::string* application = present(identity.applicationName)) {
        return cleanClientName(*application);
    }
    if (const std::string* processId = present(identity.processId)) {
        return cleanClientName("pid:" + *processId);
    }
    return std::nullopt;
}

pid_t consumerPid(const ConsumerIdentity& identity) {
    for (const auto* text : {present(identity.securityPid), present(identity.processId)}) {
        if (text != nullptr) {
            if (const auto pid = parsePid(*text)) {
                return *pid;
            }
        }
    }
    // parsePid yields only positive values, so 0 clearly means that no pid is known.
    return 0;
}

}  // namespace tessora::camera
