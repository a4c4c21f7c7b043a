#pragma once
// Who a PipeWire stream belongs to: its process id and the identifiers naming the program, best
// first, read from the stream node and its client (native and pulse clients put them in different
// places). Binaries and Flatpak ids map to the reverse-domain identifiers of our program tables
// through the compiled-in alias table resources/programmkennungen.json.
// Thread: any; the built-in alias table is read once, at first use.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessora::platform {
struct GraphNode;
struct GraphObject;
}  // namespace tessora::platform

namespace tessora {

// Binary or Flatpak id -> reverse-domain identifier.
class ProgrammAliase {
public:
    ProgrammAliase() = default;
    explicit ProgrammAliase(std::map<std::string, std::string> eintraege)
        : m_eintraege(std::move(eintraege)) {}

    // A JSON object of strings; anything else is logged and read as an empty table, a member
    // that is no string is left out.
    static ProgrammAliase ausText(std::string_view text);
    // The table compiled into the program, parsed (and a fault logged) once.
    static const ProgrammAliase& eingebaut();

    // The alias of `name`, empty when there is none.
    std::string fuer(const std::string& name) const;
    bool leer() const { return m_eintraege.empty(); }

private:
    std::map<std::string, std::string> m_eintraege;
};

struct Programmkennung {
    // application.process.id of the node, else of the client, else the client's pipewire.sec.pid
    // unless the client is the pulse server; 0 when unknown.
    std::int64_t pid = 0;
    // In order: pipewire.access.portal.app_id, application.id, the alias of the binary, the alias
    // of the portal app id, application.process.binary, application.name (each from the node,
    // else the client); empty ones left out, each once. The first is the one texts name.
    std::vector<std::string> kennungen{};

    bool operator==(const Programmkennung&) const = default;

    // `client` may be null (the node has none, or it is gone).
    static Programmkennung fuer(const platform::GraphNode& node, const platform::GraphObject* client,
                                const ProgrammAliase& aliase = ProgrammAliase::eingebaut());

    // A stream of this program: its client's pipewire.sec.pid is ours, or it carries
    // tessora.intern.
    static bool eigen(const platform::GraphNode& node, const platform::GraphObject* client);
};

}  // namespace tessora
