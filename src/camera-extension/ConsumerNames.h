#pragma once
// The name under which a consumer of the source node is listed in the "clients" property. The
// daemon's own word comes first (the executable behind pipewire.sec.pid, which it took from the
// socket credentials), then what the client says of itself. Names are joined with "," by the
// device, so a name never contains one. Thread: any; plain functions.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/Expected.h"

namespace tessora::camera {

// The client properties that name a consumer; an empty text counts as absent.
struct ConsumerIdentity {
    std::optional<std::string> securityPid;      // pipewire.sec.pid
    std::optional<std::string> processBinary;    // application.process.binary
    std::optional<std::string> applicationName;  // application.name
    std::optional<std::string> processId;        // application.process.id
};

// The basename of a process's executable, or none when it cannot be read.
using ExecutableName = std::function<std::optional<std::string>(pid_t)>;

// readlink("/proc/<pid>/exe"), or the errno; a path that may be cut off is ENAMETOOLONG.
base::Expected<std::string, int> procExecutablePath(pid_t pid);

// procExecutablePath reduced to its last path component.
std::optional<std::string> procExecutableName(pid_t pid);

// A decimal process ID above 0, or none.
std::optional<pid_t> parsePid(std::string_view text);

// "," and control characters become "_"; cut to at most 64 bytes, never inside a UTF-8 sequence.
std::string cleanClientName(std::string_view name);

// In this order: the executable of securityPid, processBinary, applicationName, "pid:" +
// processId. None when the consumer tells nothing of these; the result is cleaned.
std::optional<std::string> consumerName(const ConsumerIdentity& identity,
                                        const ExecutableName& executableName);

// The pid to log for a consumer: securityPid, else processId, else 0.
pid_t consumerPid(const ConsumerIdentity& identity);

}  // namespace tessora::camera
