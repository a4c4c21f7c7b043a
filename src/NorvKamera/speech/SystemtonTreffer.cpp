// Groups the graph's output streams into programs by process id and picks the programs the
// tap's prefixes name. Used by SystemtonQuelle for its start, its list of matching pids and the
// streams a tapped program opens later.
// Thread: any; pure functions over one snapshot.

#include "NorvKamera/speech/SystemtonTreffer.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <unistd.h>

#include "NorvKamera/speech/Programmkennung.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {

namespace {

constexpr std::string_view ausgabeStream = "Stream/Output/Audio";
constexpr std::string_view pidVorsatz = "pid:";

// One program while the streams are collected.
struct Programm {
    std::int32_t pid = 0;
    Programmkennung kennung;
    std::vector<std::uint32_t> streams;
};

std::int32_t alsPid32(std::int64_t pid) {
    return pid > 0 && pid <= std::numeric_limits<std::int32_t>::max() ? std::int32_t(pid) : 0;
}

}  // namespace

bool systemtonPasst(const std::vector<std::string>& praefixe, const Programmkennung& kennung) {
    const std::string pidEintrag =
        kennung.pid > 0 ? std::string(pidVorsatz) + std::to_string(kennung.pid) : std::string();
    for (const std::string& eintrag : praefixe) {
        if (!pidEintrag.empty() && eintrag == pidEintrag) return true;
        for (const std::string& name : kennung.kennungen) {
            if (!name.empty() && name.starts_with(eintrag)) return true;
        }
    }
    return false;
}

std::vector<SystemtonTreffer> systemtonTreffer(const platform::GraphSnapshot& snapshot,
                                               const std::vector<std::string>& praefixe,
                                               const ProgrammAliase& aliase) {
    const auto eigenePid = std::int64_t(::getpid());

    // Nodes come in ascending id, so every program's streams do too, and the programs stand in
    // the order of their first stream.
    std::vector<Programm> programme;
    for (const platform::GraphNode& node : snapshot.nodes) {
        if (node.prop("media.class") != ausgabeStream) continue;
        const platform::GraphObject* client =
            node.client == platform::noGraphID ? nullptr : snapshot.client(node.client);
        // Never our own voice: the interpreter would hear (or silence) itself.
        if (Programmkennung::eigen(node, client)) continue;
        Programmkennung kennung = Programmkennung::fuer(node, client, aliase);
        if (kennung.pid == eigenePid) continue;

        const std::int32_t pid = alsPid32(kennung.pid);
        auto programm = pid == 0 ? programme.end()
                                 : std::find_if(programme.begin(), programme.end(),
                                                [pid](const Programm& p) { return p.pid == pid; });
        if (programm == programme.end()) {
            // A stream without a known pid is a program of its own.
            programme.push_back({pid, {pid, {}}, {}});
            programm = std::prev(programme.end());
        }
        // The program's identifiers are those of all its streams, first stream first, each once.
        for (std::string& name : kennung.kennungen) {
            auto& namen = programm->kennung.kennungen;
            if (std::find(namen.begin(), namen.end(), name) == namen.end())
                namen.push_back(std::move(name));
        }
        programm->streams.push_back(node.id);
    }

    std::vector<SystemtonTreffer> treffer;
    for (Programm& programm : programme) {
        if (!systemtonPasst(praefixe, programm.kennung)) continue;
        const auto& namen = programm.kennung.kennungen;
        treffer.push_back(
            {namen.empty() ? std::string() : namen.front(), programm.pid, std::move(programm.streams)});
    }
    return treffer;
}

std::vector<std::int32_t> systemtonPids(const std::vector<SystemtonTreffer>& treffer) {
    std::vector<std::int32_t> pids;
    pids.reserve(treffer.size());
    for (const SystemtonTreffer& t : treffer) pids.push_back(t.pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace tessora
