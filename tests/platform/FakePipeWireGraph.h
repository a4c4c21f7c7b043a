#pragma once
// A PipeWire graph scripted by tests: they add and remove nodes, ports, links, clients and
// devices, set metadata and clock values, or take the daemon away, and every change publishes a
// fresh snapshot and its event to the subscribers on their executors, as the live graph does.
// setMetadata records each call and answers `metadataResult`; `onSetMetadata` lets a test play
// the session manager (moving default.audio.source after a configured default was written).
// createNode and createLink play the daemon: the object appears at once, owned by a client of
// this process (a sink with its FL/FR inputs and monitor outputs); each call is recorded, the
// `…Result` members script a refusal, and dropping the handle removes the object again.
// Thread: the test's; events reach the subscribers through their executors.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>
#include <vector>

#include "base/Executor.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora::platform {

class FakePipeWireGraph final : public PipeWireGraph {
public:
    struct MetadataCall {
        std::uint32_t subject = 0;
        std::string key{};
        std::optional<std::string> type{};
        std::optional<std::string> value{};
    };

    FakePipeWireGraph() { m_state.connected = true; m_current = std::make_shared<GraphSnapshot>(m_state); }

    // --- PipeWireGraph ---
    std::shared_ptr<const GraphSnapshot> snapshot() const override {
        std::lock_guard lock(m_mutex);
        return m_current;
    }

    GraphSubscription subscribe(GraphTopic topic, base::Executor& executor,
                                std::function<void(const GraphEvent&)> handler) override {
        if (failSubscribe) return {};
        auto entry = std::make_shared<Subscriber>(Subscriber{topic, &executor, std::move(handler)});
        {
            std::lock_guard lock(m_mutex);
            m_subscribers.push_back(entry);
        }
        return GraphSubscription([this, entry] {
            entry->alive->store(false);
            std::lock_guard lock(m_mutex);
            std::erase(m_subscribers, entry);
        });
    }

    int setMetadata(std::uint32_t subject, const std::string& key,
                    const std::optional<std::string>& type,
                    const std::optional<std::string>& value) override {
        metadataCalls.push_back({subject, key, type, value});
        if (metadataResult != 0) return metadataResult;
        setDefault(key, value, type.value_or("Spa:String:JSON"), subject);
        if (onSetMetadata) onSetMetadata(metadataCalls.back());
        return 0;
    }

    GraphHandle createNode(const std::string& factory, const GraphProps& props) override {
        createdNodes.push_back({factory, props});
        if (createNodeResult != 0) return GraphHandle(createNodeResult);
        GraphNode node;
        node.props = props;
        node.client = ownClient();
        node.state = GraphNodeState::idle;
        const bool sink = props.contains("media.class") && props.at("media.class") == "Audio/Sink";
        if (sink) {
            node.inputPorts = 2;
            node.outputPorts = 2;
        }
        const auto id = addNode(std::move(node));
        if (sink) {
            for (const char* channel : {"FL", "FR"}) {
                addPort({.node = id, .direction = GraphPortDirection::input, .channel = channel});
                addPort({.node = id, .direction = GraphPortDirection::output, .channel = channel,
                         .monitor = true});
            }
        }
        if (onCreateNode) onCreateNode(id);
        return GraphHandle(id, [this, id] { removeGlobal(id); });
    }

    GraphHandle createLink(const GraphProps& props) override {
        createdLinks.push_back({"link-factory", props});
        if (createLinkResult != 0) return GraphHandle(createLinkResult);
        auto number = [&](const char* key) -> std::uint32_t {
            const auto it = props.find(key);
            return it == props.end() ? noGraphID : std::uint32_t(std::stoul(it->second));
        };
        const auto id = addLink({.outputNode = number("link.output.node"),
                                 .outputPort = number("link.output.port"),
                                 .inputNode = number("link.input.node"),
                                 .inputPort = number("link.input.port"),
                                 .state = GraphLinkState::active});
        return GraphHandle(id, [this, id] { removeGlobal(id); });
    }

    int destroyGlobal(std::uint32_t id) override {
        destroyCalls.push_back(id);
        if (destroyResult != 0) return destroyResult;
        removeGlobal(id);
        return 0;
    }

    // --- scripting ---
    // The client that stands for this process (pipewire.sec.pid = getpid()), made on first use.
    std::uint32_t ownClient() {
        if (m_ownClient == noGraphID) {
            m_ownClient = addClient({{"pipewire.sec.pid", std::to_string(::getpid())},
                                     {"application.name", "Tessora"}});
        }
        return m_ownClient;
    }
    // Removes a node (with its ports and links), a link, a port or a client, whichever has the id.
    void removeGlobal(std::uint32_t id) {
        if (find(m_state.nodes, id)) {
            std::vector<std::uint32_t> links;
            for (const auto& l : m_state.links)
                if (l.outputNode == id || l.inputNode == id) links.push_back(l.id);
            for (auto l : links) removeLink(l);
            std::vector<std::uint32_t> ports;
            for (const auto& p : m_state.ports)
                if (p.node == id) ports.push_back(p.id);
            for (auto p : ports) {
                std::erase_if(m_state.ports, [p](const GraphPort& port) { return port.id == p; });
                publish(GraphTopic::ports, GraphChange::removed, p);
            }
            removeNode(id);
        } else if (find(m_state.links, id)) {
            removeLink(id);
        } else if (find(m_state.ports, id)) {
            std::erase_if(m_state.ports, [id](const GraphPort& port) { return port.id == id; });
            publish(GraphTopic::ports, GraphChange::removed, id);
        } else if (find(m_state.clients, id)) {
            std::erase_if(m_state.clients, [id](const GraphObject& c) { return c.id == id; });
            publish(GraphTopic::clients, GraphChange::removed, id);
        }
    }

    // Adds a node; id 0 picks the next free id (a test may pass a freed one to show reuse),
    // serial 0 the next serial. Returns the id.
    std::uint32_t addNode(GraphNode node) {
        if (node.id == noGraphID || node.id == 0) node.id = m_nextID++;
        if (node.serial == 0) node.serial = m_nextSerial++;
        const auto id = node.id;
        insertSorted(m_state.nodes, std::move(node));
        publish(GraphTopic::nodes, GraphChange::added, id);
        return id;
    }
    void removeNode(std::uint32_t id) {
        std::optional<GraphNode> before;
        if (auto* node = find(m_state.nodes, id)) before = *node;
        std::erase_if(m_state.nodes, [id](const GraphNode& n) { return n.id == id; });
        publish(GraphTopic::nodes, GraphChange::removed, id, {}, before);
    }
    // Changes a node in place (props, state, ports) and publishes the change.
    void updateNode(std::uint32_t id, const std::function<void(GraphNode&)>& change) {
        auto* node = find(m_state.nodes, id);
        if (!node) return;
        std::optional<GraphNode> before = *node;
        change(*node);
        publish(GraphTopic::nodes, GraphChange::changed, id, {}, before);
    }
    std::uint32_t addPort(GraphPort port) {
        if (port.id == noGraphID || port.id == 0) port.id = m_nextID++;
        const auto id = port.id;
        insertSorted(m_state.ports, std::move(port));
        publish(GraphTopic::ports, GraphChange::added, id);
        return id;
    }
    std::uint32_t addLink(GraphLink link) {
        if (link.id == noGraphID || link.id == 0) link.id = m_nextID++;
        const auto id = link.id;
        insertSorted(m_state.links, std::move(link));
        publish(GraphTopic::links, GraphChange::added, id);
        return id;
    }
    void removeLink(std::uint32_t id) {
        std::erase_if(m_state.links, [id](const GraphLink& l) { return l.id == id; });
        publish(GraphTopic::links, GraphChange::removed, id);
    }
    std::uint32_t addClient(GraphProps props) {
        const auto id = m_nextID++;
        insertSorted(m_state.clients, GraphObject{id, std::move(props)});
        publish(GraphTopic::clients, GraphChange::added, id);
        return id;
    }
    std::uint32_t addDevice(GraphProps props) {
        const auto id = m_nextID++;
        insertSorted(m_state.devices, GraphObject{id, std::move(props)});
        publish(GraphTopic::devices, GraphChange::added, id);
        return id;
    }
    // Sets (or with no value removes) an entry of "default" without recording a call.
    void setDefault(const std::string& key, const std::optional<std::string>& value,
                    const std::string& type = "Spa:String:JSON", std::uint32_t subject = 0) {
        std::erase_if(m_state.defaults, [&](const MetadataEntry& e) {
            return e.subject == subject && e.key == key;
        });
        if (value) m_state.defaults.push_back({subject, key, type, *value});
        publish(GraphTopic::defaults, value ? GraphChange::changed : GraphChange::removed,
                noGraphID, key);
    }
    void setClock(std::optional<std::uint32_t> rate, std::optional<std::uint32_t> minQuantum,
                  std::optional<std::uint32_t> maxQuantum) {
        m_state.clockRate = rate;
        m_state.clockMinQuantum = minQuantum;
        m_state.clockMaxQuantum = maxQuantum;
        publish(GraphTopic::settings, GraphChange::changed, noGraphID, "clock.rate");
    }
    // The daemon went away: everything is gone until restore().
    void loseConnection() {
        m_kept = m_state;
        m_state = GraphSnapshot{};
        publish(GraphTopic::connection, GraphChange::lost, noGraphID);
    }
    void restore() {
        m_state = m_kept;
        m_state.connected = true;
        publish(GraphTopic::connection, GraphChange::restored, noGraphID);
    }

    // The state the next publish copies; tests may edit it and call publish themselves.
    GraphSnapshot& state() { return m_state; }
    void publish(GraphTopic topic, GraphChange change, std::uint32_t id, std::string key = {},
                 std::optional<GraphNode> before = {}) {
        auto snapshot = std::make_shared<const GraphSnapshot>(m_state);
        std::vector<std::shared_ptr<Subscriber>> targets;
        {
            std::lock_guard lock(m_mutex);
            m_current = snapshot;
            for (const auto& s : m_subscribers)
                if (s->topic == topic) targets.push_back(s);
        }
        GraphEvent event{topic, change, id, std::move(key), snapshot, std::move(before)};
        for (const auto& s : targets) {
            s->executor->post([s, event] {
                if (s->alive->load()) s->handler(event);
            });
        }
    }
    std::size_t subscriberCount() const {
        std::lock_guard lock(m_mutex);
        return m_subscribers.size();
    }

    bool failSubscribe = false;
    int metadataResult = 0;
    std::vector<MetadataCall> metadataCalls;
    std::function<void(const MetadataCall&)> onSetMetadata;

    struct CreateCall {
        std::string factory{};
        GraphProps props{};
    };
    int createNodeResult = 0;
    int createLinkResult = 0;
    int destroyResult = 0;
    std::vector<CreateCall> createdNodes;
    std::vector<CreateCall> createdLinks;
    std::vector<std::uint32_t> destroyCalls;
    // Runs after a created node (and a sink's ports) appeared: a test may add more or change it.
    std::function<void(std::uint32_t id)> onCreateNode;

private:
    struct Subscriber {
        GraphTopic topic;
        base::Executor* executor;
        std::function<void(const GraphEvent&)> handler;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    };

    template <class T>
    static T* find(std::vector<T>& list, std::uint32_t id) {
        auto it = std::find_if(list.begin(), list.end(), [id](const T& t) { return t.id == id; });
        return it == list.end() ? nullptr : &*it;
    }
    template <class T>
    static void insertSorted(std::vector<T>& list, T value) {
        std::erase_if(list, [&](const T& t) { return t.id == value.id; });
        auto it = std::lower_bound(list.begin(), list.end(), value.id,
                                   [](const T& t, std::uint32_t id) { return t.id < id; });
        list.insert(it, std::move(value));
    }

    mutable std::mutex m_mutex;
    GraphSnapshot m_state;
    GraphSnapshot m_kept;
    std::shared_ptr<const GraphSnapshot> m_current;
    std::vector<std::shared_ptr<Subscriber>> m_subscribers;
    std::uint32_t m_nextID = 30;
    std::uint64_t m_nextSerial = 100;
    std::uint32_t m_ownClient = noGraphID;
};

}  // namespace tessora::platform
