/*
 * Works out which program owns a PipeWire stream by reading properties of the stream node and,
 * where those are absent or empty, of its client. Programmkennung::fuer settles the process id
 * first, then gathers names in order of preference, using ProgrammAliase to turn binaries and app
 * ids into further identifiers. Programmkennung::eigen separately answers whether the stream is
 * this program's own. The only state kept between calls is the built-in alias table and the own
 * process id, each set once at first use.
 */
#include "NorvKamera/speech/Programmkennung.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <unistd.h>

#include "base/JsonReading.h"
#include "base/Log.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {

// Without extern, a const at namespace scope would be local to this file and could not refer to a
// definition elsewhere.
extern const std::string_view eingebauteProgrammkennungenText;

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

// The pulse server's streams carry the program's own keys; its client is the server itself.
constexpr std::string_view pulseAPI = "pipewire-pulse";

// Treats an empty property as missing, so that lies goes on to the client instead of stopping at
// "".
std::optional<std::string> nichtLeer(std::optional<std::string> wert) {
    if (wert && wert->empty()) return std::nullopt;
    return wert;
}

// The node's value, else its client's.
std::optional<std::string> lies(const platform::GraphNode& node,
                                const platform::GraphObject* client, const std::string& key) {
    if (auto wert = nichtLeer(node.prop(key))) return wert;
    if (client) return nichtLeer(client->prop(key));
    return std::nullopt;
}

// A positive decimal process id; anything else is unknown.
std::int64_t alsPid(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::int64_t pid = 0;
    const auto* ende = text->data() + text->size();
    const auto [rest, fehler] = std::from_chars(text->data(), ende, pid);
    // "12a" stops before the end, "-5" is not positive and an overflowing number sets an error;
    // all of them give 0, the mark for unknown.
    if (fehler != std::errc() || rest != ende || pid <= 0) return 0;
    return pid;
}

bool vomPulseServer(const platform::GraphNode& node, const platform::GraphObject* client) {
    return node.prop("client.api") == pulseAPI || (client && client->prop("client.api") == pulseAPI);
}

}  // namespace

ProgrammAliase ProgrammAliase::ausText(std::string_view text) {
    const auto dokument = base::parseJson(text);
    if (!dokument || !dokument->is_object()) {
        log.error("Programmkennungen: die Alias-Tabelle ist kein JSON-Objekt, sie bleibt leer");
        return {};
    }
    std::map<std::string, std::string> eintraege;
    for (const auto& [name, wert] : dokument->items()) {
        // Empty aliases are dropped, so an empty answer from fuer means no alias in a table read
        // here.
        if (auto kennung = base::asString(wert); kennung && !kennung->empty() && !name.empty())
            eintraege.emplace(name, *kennung);
    }
    return ProgrammAliase(std::move(eintraege));
}

const ProgrammAliase& ProgrammAliase::eingebaut() {
    // Initialised once even under concurrent first calls; a table that failed to parse stays empty
    // for the rest of the process.
    static const ProgrammAliase tabelle = ausText(eingebauteProgrammkennungenText);
    return tabelle;
}

std::string ProgrammAliase::fuer(const std::string& name) const {
    const auto it = m_eintraege.find(name);
    return it == m_eintraege.end() ? std::string() : it->second;
}

Programmkennung Programmkennung::fuer(const platform::GraphNode& node,
                                      const platform::GraphObject* client,
                                      const ProgrammAliase& aliase) {
    Programmkennung kennung;
    kennung.pid = alsPid(node.prop("application.process.id"));
    // Each later source is asked only while the pid is still 0, so a malformed value on the node
    // also falls through to the client.
    if (kennung.pid == 0 && client) kennung.pid = alsPid(client->prop("application.process.id"));
    // The security pid of a pulse stream's client is the pulse server's, not the program's.
    if (kennung.pid == 0 && client && !vomPulseServer(node, client))
        kennung.pid = alsPid(client->prop("pipewire.sec.pid"));

    const auto appID = lies(node, client, "pipewire.access.portal.app_id");
    const auto binary = lies(node, client, "application.process.binary");
    // Keeps the first occurrence of a value, so a repeated name holds its best rank.
    const auto hinzu = [&](const std::optional<std::string>& wert) {
        if (!wert || wert->empty()) return;
        if (std::find(kennung.kennungen.begin(), kennung.kennungen.end(), *wert) ==
            kennung.kennungen.end())
            kennung.kennungen.push_back(*wert);
    };
    // The order of these calls is the ranking. With no app id or application.id, a binary "foo"
    // aliased to "org.foo" and the name "Foo" yield "org.foo", "foo", "Foo".
    hinzu(appID);
    hinzu(lies(node, client, "application.id"));
    if (binary) hinzu(aliase.fuer(*binary));
    // A Flatpak's binary is whatever its sandbox runs; its app id names it better.
    if (appID) hinzu(aliase.fuer(*appID));
    hinzu(binary);
    hinzu(lies(node, client, "application.name"));
    return kennung;
}

bool Programmkennung::eigen(const platform::GraphNode& node, const platform::GraphObject* client) {
    if (node.prop("tessora.intern") == std::string("true")) return true;
    // Asked once per stream of every snapshot: the process id is read once.
    static const auto eigenePid = static_cast<std::int64_t>(getpid());
    // An absent or unreadable pid becomes 0, which does not match a running process's own id.
    return client && alsPid(client->prop("pipewire.sec.pid")) == eigenePid;
}

}  // namespace tessora
