#pragma once
// Which programs of the PipeWire graph a tap takes. A program ("process") is the set of output
// streams ("Stream/Output/Audio") with one process id, as Programmkennung derives it; a stream
// whose pid is unknown is a program of its own, with pid 0. It matches when an entry of the
// prefixes equals "pid:" + its decimal pid (pid > 0) or is a prefix of one of its non-empty
// identifiers. Streams of this process's own clients and nodes carrying tessora.intern never
// match: the tap must not take the interpreter's own voice.
// Thread: any; plain functions over one snapshot.

#include <cstdint>
#include <string>
#include <vector>

namespace tessora::platform {
struct GraphSnapshot;
}

namespace tessora {

class ProgrammAliase;
struct Programmkennung;

struct SystemtonTreffer {
    // The first identifier (the one texts name), empty when the program has none.
    std::string kennung;
    std::int32_t pid = 0;
    // Global ids of its output streams, ascending.
    std::vector<std::uint32_t> streams;

    bool operator==(const SystemtonTreffer&) const = default;
};

// Whether one program's identity matches the prefixes.
bool systemtonPasst(const std::vector<std::string>& praefixe, const Programmkennung& kennung);

// The matching programs in the graph's order (that of their first stream).
std::vector<SystemtonTreffer> systemtonTreffer(const platform::GraphSnapshot& snapshot,
                                               const std::vector<std::string>& praefixe,
                                               const ProgrammAliase& aliase);

// Their pids, ascending.
std::vector<std::int32_t> systemtonPids(const std::vector<SystemtonTreffer>& treffer);

}  // namespace tessora
