#pragma once
// The PipeWire graph as the rest of the program sees it: an immutable snapshot of the nodes,
// ports, links, clients and devices, the "default" metadata and the clock settings, replaced as a
// whole on every change, and subscriptions that say what changed. The live graph mirrors the
// user's daemon from a thread loop of its own; tests script a fake one.
// Thread: snapshot(), subscribe() and setMetadata() from any thread; a subscription's handler
// runs on the executor it names, and never after its handle was dropped.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessora::base {
class Executor;
}

namespace tessora::platform {

// A global's properties, as the daemon sends them.
using GraphProps = std::map<std::string, std::string>;

// The "id" of nothing (no client, no device).
inline constexpr std::uint32_t noGraphID = 0xffffffffu;

enum class GraphNodeState { error, creating, suspended, idle, running };

struct GraphNode {
    std::uint32_t id = noGraphID;
    // object.serial: never reused, unlike the global id.
    std::uint64_t serial = 0;
    GraphProps props{};
    GraphNodeState state = GraphNodeState::creating;
    int inputPorts = 0;
    int outputPorts = 0;
    std::uint32_t client = noGraphID;
    std::uint32_t device = noGraphID;

    // The property's value, or none.
    std::optional<std::string> prop(const std::string& key) const;
};

enum class GraphPortDirection { input, output };

struct GraphPort {
    std::uint32_t id = noGraphID;
    std::uint32_t node = noGraphID;
    GraphPortDirection direction = GraphPortDirection::input;
    // audio.channel ("FL", "MONO", …), empty when unknown.
    std::string channel{};
    // port.monitor
    bool monitor = false;
};

enum class GraphLinkState { error, unlinked, init, negotiating, allocating, paused, active };

struct GraphLink {
    std::uint32_t id = noGraphID;
    std::uint32_t outputNode = noGraphID;
    std::uint32_t outputPort = noGraphID;
    std::uint32_t inputNode = noGraphID;
    std::uint32_t inputPort = noGraphID;
    GraphLinkState state = GraphLinkState::init;
};

// A client or a device: an id and its properties.
struct GraphObject {
    std::uint32_t id = noGraphID;
    GraphProps props{};

    std::optional<std::string> prop(const std::string& key) const;
};

// One entry of a metadata object.
struct MetadataEntry {
    std::uint32_t subject = 0;
    std::string key{};
    std::string type{};
    std::string value{};

    bool operator==(const MetadataEntry&) const = default;
};

struct GraphSnapshot {
    // Each list in ascending global id.
    std::vector<GraphNode> nodes{};
    std::vector<GraphPort> ports{};
    std::vector<GraphLink> links{};
    std::vector<GraphObject> clients{};
    std::vector<GraphObject> devices{};
    // The entries of the metadata "default" (default.audio.source and its kin).
    std::vector<MetadataEntry> defaults{};
    // From the metadata "settings"; none when unreadable.
    std::optional<std::uint32_t> clockRate{};
    std::optional<std::uint32_t> clockMinQuantum{};
    std::optional<std::uint32_t> clockMaxQuantum{};
    // False while the daemon is gone; the lists are empty then.
    bool connected = false;

    const GraphNode* node(std::uint32_t id) const;
    const GraphNode* nodeBySerial(std::uint64_t serial) const;
    const GraphNode* nodeByName(const std::string& nodeName) const;
    const GraphObject* client(std::uint32_t id) const;
    const GraphObject* device(std::uint32_t id) const;
    // The value of a "default" entry of subject 0, or none.
    std::optional<std::string> defaultValue(const std::string& key) const;
    // The clients whose pipewire.sec.pid is `pid` (this process unless given): one process may
    // hold several connections (the hearing output, the captures, each owner's graph).
    std::set<std::uint32_t> ownClients(std::int64_t pid = -1) const;
};

// What a subscription hears about.
enum class GraphTopic {
    nodes,       // a node added, removed, or its props, state or port counts changed
    ports,       // a port added, removed or changed
    links,       // a link added, removed or its state changed
    clients,     // a client added, removed or re-propertied
    devices,     // a device added, removed or re-propertied
    defaults,    // an entry of the metadata "default" set or removed
    settings,    // clock.rate or a quantum limit changed
    connection,  // the daemon went away ("lost") or is back ("restored")
};

enum class GraphChange { added, removed, changed, lost, restored };

struct GraphEvent {
    GraphTopic topic = GraphTopic::nodes;
    GraphChange change = GraphChange::changed;
    // The global that changed; noGraphID for defaults, settings and connection events.
    std::uint32_t id = noGraphID;
    // The metadata key for defaults and settings events, else empty.
    std::string key{};
    // The snapshot that holds the change (after a removal: without the object).
    std::shared_ptr<const GraphSnapshot> snapshot{};
    // For removals and changes of nodes: the node as it was before, when known.
    std::optional<GraphNode> before{};
};

// Dropping the handle unsubscribes: no handler call starts after the destructor returned.
class GraphSubscription {
public:
    GraphSubscription() = default;
    explicit GraphSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~GraphSubscription() { reset(); }
    GraphSubscription(GraphSubscription&& other) noexcept : m_cancel(std::move(other.m_cancel)) {
        other.m_cancel = nullptr;
    }
    GraphSubscription& operator=(GraphSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            m_cancel = std::move(other.m_cancel);
            other.m_cancel = nullptr;
        }
        return *this;
    }
    GraphSubscription(const GraphSubscription&) = delete;
    GraphSubscription& operator=(const GraphSubscription&) = delete;

    explicit operator bool() const { return static_cast<bool>(m_cancel); }
    void reset() {
        if (m_cancel) {
            auto cancel = std::move(m_cancel);
            m_cancel = nullptr;
            cancel();
        }
    }

private:
    std::function<void()> m_cancel;
};

// An object this process made in the graph (a node, a link). Dropping the handle destroys the
// object; result() says whether it was made (0) or the negative errno that kept it from being
// made, in which case there is nothing to destroy.
class GraphHandle {
public:
    GraphHandle() = default;
    // A failed creation.
    explicit GraphHandle(int result) : m_result(result) {}
    GraphHandle(std::uint32_t id, std::function<void()> destroy)
        : m_result(0), m_id(id), m_destroy(std::move(destroy)) {}
    ~GraphHandle() { reset(); }
    GraphHandle(GraphHandle&& other) noexcept
        : m_result(other.m_result), m_id(other.m_id), m_destroy(std::move(other.m_destroy)) {
        other.m_destroy = nullptr;
        other.m_id = noGraphID;
    }
    GraphHandle& operator=(GraphHandle&& other) noexcept {
        if (this != &other) {
            reset();
            m_result = other.m_result;
            m_id = other.m_id;
            m_destroy = std::move(other.m_destroy);
            other.m_destroy = nullptr;
            other.m_id = noGraphID;
        }
        return *this;
    }
    GraphHandle(const GraphHandle&) = delete;
    GraphHandle& operator=(const GraphHandle&) = delete;

    // 0 when made; a negative errno otherwise (-ENOENT before anything was asked for).
    int result() const { return m_result; }
    explicit operator bool() const { return m_result == 0 && static_cast<bool>(m_destroy); }
    // The object's global id; noGraphID when not made.
    std::uint32_t id() const { return m_id; }
    // Destroys the object now; safe to call twice.
    void reset() {
        if (m_destroy) {
            auto destroy = std::move(m_destroy);
            m_destroy = nullptr;
            destroy();
        }
        m_id = noGraphID;
    }

private:
    int m_result = -2;  // -ENOENT
    std::uint32_t m_id = noGraphID;
    std::function<void()> m_destroy;
};

class PipeWireGraph {
public:
    virtual ~PipeWireGraph() = default;

    // The current mirror; never null.
    virtual std::shared_ptr<const GraphSnapshot> snapshot() const = 0;

    // The handler runs on `executor` for every event of the topic. An empty handle means the
    // subscription could not be made.
    virtual GraphSubscription subscribe(GraphTopic topic, base::Executor& executor,
                                        std::function<void(const GraphEvent&)> handler) = 0;

    // Sets (or with no value deletes) an entry of the metadata "default". 0, or a negative errno.
    virtual int setMetadata(std::uint32_t subject, const std::string& key,
                            const std::optional<std::string>& type,
                            const std::optional<std::string>& value) = 0;

    // Creates an object through a factory of the daemon ("adapter" with props naming
    // factory.name for a null sink) and waits, at most 2 s, until the daemon has bound it: the
    // handle then knows its global id. The snapshot may show the node and its ports a little
    // later. A daemon refusal or a timeout (-ETIMEDOUT) gives a failed handle.
    virtual GraphHandle createNode(const std::string& factory, const GraphProps& props) = 0;
    // A link through "link-factory": props name link.output.node/port and link.input.node/port
    // (global ids as decimal text); the rest as for createNode.
    virtual GraphHandle createLink(const GraphProps& props) = 0;
    // Destroys any global through the registry (also one another client made). 0, or a
    // negative errno (-EPERM when the daemon forbids it, -ENOTCONN without a daemon).
    virtual int destroyGlobal(std::uint32_t id) = 0;
};

}  // namespace tessora::platform
