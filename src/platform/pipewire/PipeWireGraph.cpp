/*
 * Answers lookups on a snapshot by scanning or bisecting its own lists, without locks or calls to
 * the daemon. Node, client and device pointers aim into the snapshot's vectors, so the caller must
 * hold the snapshot for as long as it uses them. A miss gives null or no value.
 */
#include "platform/pipewire/PipeWireGraph.h"

#include <algorithm>
#include <string>

#include <unistd.h>

namespace tessora::platform {

namespace {

std::optional<std::string> lookup(const GraphProps& props, const std::string& key) {
    const auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    return it->second;
}

// The lists are kept in ascending global id, so a lookup by id is a binary search.
template <class T>
const T* byID(const std::vector<T>& list, std::uint32_t id) {
    // With ids 30, 42 and 57, a search for 40 stops at 42, so the id must still be compared. An
    // unsorted list would make present ids seem missing.
    const auto it =
        std::lower_bound(list.begin(), list.end(), id,
                         [](const T& item, std::uint32_t wanted) { return item.id < wanted; });
    return it != list.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> GraphNode::prop(const std::string& key) const {
    return lookup(props, key);
}

std::optional<std::string> GraphObject::prop(const std::string& key) const {
    return lookup(props, key);
}

const GraphNode* GraphSnapshot::node(std::uint32_t id) const {
    return byID(nodes, id);
}

const GraphNode* GraphSnapshot::nodeBySerial(std::uint64_t serial) const {
    // The list is ordered by id, not by serial, so this has to be a linear scan.
    const auto it = std::find_if(nodes.begin(), nodes.end(),
                                 [serial](const GraphNode& n) { return n.serial == serial; });
    return it != nodes.end() ? &*it : nullptr;
}

const GraphNode* GraphSnapshot::nodeByName(const std::string& nodeName) const {
    // Nodes without node.name are skipped; among duplicates the lowest id wins.
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const GraphNode& n) {
        const auto name = n.props.find("node.name");
        return name != n.props.end() && name->second == nodeName;
    });
    return it != nodes.end() ? &*it : nullptr;
}

const GraphObject* GraphSnapshot::client(std::uint32_t id) const {
    return byID(clients, id);
}

const GraphObject* GraphSnapshot::device(std::uint32_t id) const {
    return byID(devices, id);
}

std::optional<std::string> GraphSnapshot::defaultValue(const std::string& key) const {
    const auto it = std::find_if(defaults.begin(), defaults.end(), [&](const MetadataEntry& e) {
        return e.subject == 0 && e.key == key;
    });
    if (it == defaults.end()) return std::nullopt;
    return it->value;
}

std::set<std::uint32_t> GraphSnapshot::ownClients(std::int64_t pid) const {
    // The property is text, so the pid is compared as decimal text; any negative pid means this
    // process.
    const std::string wanted = std::to_string(pid < 0 ? std::int64_t(::getpid()) : pid);
    std::set<std::uint32_t> own;
    for (const auto& client : clients) {
        // A client without the property never matches, since an empty optional differs from every
        // string.
        if (client.prop("pipewire.sec.pid") == wanted) own.insert(client.id);
    }
    return own;
}

}  // namespace tessora::platform
