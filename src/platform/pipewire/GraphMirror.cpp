/*
 * Keeps one editable graph state and turns each effective edit into an immutable snapshot plus an
 * event. Setters compare the new value with the stored one and call publish only on a difference;
 * publish copies the state, swaps it in as the current snapshot and then posts to the matching
 * subscribers. Readers and subscribers on other threads never touch the editable state, only those
 * copies. Two separate mutexes guard the current snapshot and the subscriber list, and neither is
 * taken while the other is held.
 */
#include "platform/pipewire/GraphMirror.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/Executor.h"

namespace tessora::platform {

namespace {

// Shared by the list, the cancel handle and tasks already posted, so it lives until the last of
// them is done. `executor` is a plain pointer: it must stay valid for as long as the subscription
// is listed. `alive` is atomic because cancel and handler may run on different threads.
struct Subscriber {
    GraphTopic topic;
    base::Executor* executor;
    std::function<void(const GraphEvent&)> handler;
    std::atomic<bool> alive{true};
};

// Replaces the object of the same id or inserts it in ascending id, and says which it was;
// none when an equal one was there already, so that an echo of what is known stays quiet.
template <class T, class Same>
std::optional<GraphChange> upsert(std::vector<T>& list, T value, Same same,
                                  std::optional<T>* before = nullptr) {
    // The binary search relies on ascending ids. With 3, 7, 9 in the list, id 8 lands on 9 and is
    // inserted before it, while id 7 lands on its own entry and is compared.
    const auto it = std::lower_bound(list.begin(), list.end(), value.id,
                                     [](const T& item, std::uint32_t id) { return item.id < id; });
    if (it != list.end() && it->id == value.id) {
        if (same(*it, value)) return std::nullopt;
        if (before != nullptr) *before = std::move(*it);
        *it = std::move(value);
        return GraphChange::changed;
    }
    list.insert(it, std::move(value));
    return GraphChange::added;
}

// Moves the object out and closes the gap; erasing keeps the order that upsert's search needs.
// None when the id is unknown.
template <class T>
std::optional<T> take(std::vector<T>& list, std::uint32_t id) {
    const auto it =
        std::find_if(list.begin(), list.end(), [id](const T& item) { return item.id == id; });
    if (it == list.end()) return std::nullopt;
    std::optional<T> taken = std::move(*it);
    list.erase(it);
    return taken;
}

// A field missing from these comparisons would make upsert drop an update that differs only there,
// without storing it. The id is left out because upsert has matched it already.
bool sameNode(const GraphNode& a, const GraphNode& b) {
    return a.serial == b.serial && a.props == b.props && a.state == b.state &&
           a.inputPorts == b.inputPorts && a.outputPorts == b.outputPorts && a.client == b.client &&
           a.device == b.device;
}
bool samePort(const GraphPort& a, const GraphPort& b) {
    return a.node == b.node && a.direction == b.direction && a.channel == b.channel &&
           a.monitor == b.monitor;
}
bool sameLink(const GraphLink& a, const GraphLink& b) {
    return a.outputNode == b.outputNode && a.outputPort == b.outputPort &&
           a.inputNode == b.inputNode && a.inputPort == b.inputPort && a.state == b.state;
}
bool sameObject(const GraphObject& a, const GraphObject& b) {
    return a.props == b.props;
}

// The whole text must be one number: "1024" gives 1024, while "48k" stops before the end, "-1" has
// no unsigned reading and 4294967296 overflows, so these give none.
std::optional<std::uint32_t> clockValue(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    // 0 is the daemon's "not set".
    if (error != std::errc() || at != end || value == 0) return std::nullopt;
    return value;
}

}  // namespace

// Held by shared pointer apart from the mirror, so a cancel that runs after the mirror is gone
// still finds a mutex to lock.
struct GraphMirror::Subscribers {
    std::mutex mutex;
    std::vector<std::shared_ptr<Subscriber>> list;
};

GraphMirror::GraphMirror()
    : m_subscribers(std::make_shared<Subscribers>()),
      m_current(std::make_shared<const GraphSnapshot>()) {}

// The lock covers only the pointer copy; the snapshot behind it is const and stays as it was
// however many edits follow.
std::shared_ptr<const GraphSnapshot> GraphMirror::snapshot() const {
    std::lock_guard lock(m_snapshotMutex);
    return m_current;
}

// No event describes the state at the time of subscribing. Subscribing first and calling
// snapshot() afterwards leaves no gap, though a change may then be seen in both.
GraphSubscription GraphMirror::subscribe(GraphTopic topic, base::Executor& executor,
                                         std::function<void(const GraphEvent&)> handler) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->topic = topic;
    subscriber->executor = &executor;
    subscriber->handler = std::move(handler);
    {
        std::lock_guard lock(m_subscribers->mutex);
        m_subscribers->list.push_back(subscriber);
    }
    return GraphSubscription([subscribers = m_subscribers, subscriber] {
        std::lock_guard lock(subscribers->mutex);
        // Erasing stops future posts; the flag stops tasks already queued. A handler that has
        // passed its check is not waited for.
        subscriber->alive.store(false);
        std::erase(subscribers->list, subscriber);
    });
}

void GraphMirror::publish(GraphTopic topic, GraphChange change, std::uint32_t id, std::string key,
                          std::optional<GraphNode> before) {
    // Edits made before this point stay in m_state and go out with the first snapshot after
    // restore().
    if (!m_ready) return;
    auto snapshot = std::make_shared<const GraphSnapshot>(m_state);
    {
        std::lock_guard lock(m_snapshotMutex);
        // Swapped in before posting, so a handler that calls snapshot() gets the event's state or
        // a newer one.
        m_current = snapshot;
    }
    GraphEvent event{topic, change, id, std::move(key), std::move(snapshot), std::move(before)};
    // Posting under the lock: once a cancel has taken it, nothing more reaches its executor.
    std::lock_guard lock(m_subscribers->mutex);
    for (const auto& subscriber : m_subscribers->list) {
        if (subscriber->topic != topic) continue;
        // Runs with the list locked, so post must queue the task: run inline, a handler that
        // subscribes or cancels would lock the same mutex again.
        subscriber->executor->post([subscriber, event] {
            if (subscriber->alive.load()) subscriber->handler(event);
        });
    }
}

void GraphMirror::setNode(GraphNode node) {
    // Read before the move below; the setters that follow do the same.
    const auto id = node.id;
    std::optional<GraphNode> before;
    if (const auto change = upsert(m_state.nodes, std::move(node), sameNode, &before)) {
        publish(GraphTopic::nodes, *change, id, {}, std::move(before));
    }
}

void GraphMirror::setPort(GraphPort port) {
    const auto id = port.id;
    if (const auto change = upsert(m_state.ports, std::move(port), samePort))
        publish(GraphTopic::ports, *change, id);
}

void GraphMirror::setLink(GraphLink link) {
    const auto id = link.id;
    if (const auto change = upsert(m_state.links, std::move(link), sameLink))
        publish(GraphTopic::links, *change, id);
}

void GraphMirror::setClient(GraphObject client) {
    const auto id = client.id;
    if (const auto change = upsert(m_state.clients, std::move(client), sameObject)) {
        publish(GraphTopic::clients, *change, id);
    }
}

void GraphMirror::setDevice(GraphObject device) {
    const auto id = device.id;
    if (const auto change = upsert(m_state.devices, std::move(device), sameObject)) {
        publish(GraphTopic::devices, *change, id);
    }
}

void GraphMirror::remove(GraphTopic topic, std::uint32_t id) {
    bool removed = false;
    std::optional<GraphNode> before;
    switch (topic) {
    case GraphTopic::nodes:
        before = take(m_state.nodes, id);
        removed = before.has_value();
        break;
    case GraphTopic::ports: removed = take(m_state.ports, id).has_value(); break;
    case GraphTopic::links: removed = take(m_state.links, id).has_value(); break;
    case GraphTopic::clients: removed = take(m_state.clients, id).has_value(); break;
    case GraphTopic::devices: removed = take(m_state.devices, id).has_value(); break;
    // Topics without an object list remove nothing and so publish nothing.
    default: break;
    }
    if (removed) publish(topic, GraphChange::removed, id, {}, std::move(before));
}

// An entry is identified by subject and key together, so the same key may exist for several
// subjects. A new entry is published as changed, not as added.
void GraphMirror::setDefault(std::uint32_t subject, const std::string& key, const std::string& type,
                             const std::optional<std::string>& value) {
    auto& defaults = m_state.defaults;
    const auto old = std::find_if(defaults.begin(), defaults.end(), [&](const MetadataEntry& e) {
        return e.subject == subject && e.key == key;
    });
    if (!value) {
        if (old == defaults.end()) return;
        defaults.erase(old);
        publish(GraphTopic::defaults, GraphChange::removed, noGraphID, key);
        return;
    }
    MetadataEntry entry{subject, key, type, *value};
    if (old != defaults.end()) {
        if (*old == entry) return;
        *old = std::move(entry);
    } else {
        defaults.push_back(std::move(entry));
    }
    publish(GraphTopic::defaults, GraphChange::changed, noGraphID, key);
}

void GraphMirror::clearDefaults() {
    // The list is emptied before the first event, so with three entries, three events go out and
    // each one's snapshot already shows no defaults.
    auto removed = std::move(m_state.defaults);
    m_state.defaults.clear();
    for (const auto& entry : removed)
        publish(GraphTopic::defaults, GraphChange::removed, noGraphID, entry.key);
}

void GraphMirror::replaceDefaults(const std::vector<MetadataEntry>& listed) {
    // Collected first, because setDefault erases from the list this loop walks. With A=1, B=2 in
    // the mirror and B=3, C=4 listed, A is removed, then B and C are published as changed, each
    // with its own snapshot.
    std::vector<MetadataEntry> gone;
    for (const auto& entry : m_state.defaults) {
        const bool kept = std::any_of(listed.begin(), listed.end(), [&](const MetadataEntry& e) {
            return e.subject == entry.subject && e.key == entry.key;
        });
        if (!kept) gone.push_back(entry);
    }
    for (const auto& entry : gone) setDefault(entry.subject, entry.key, entry.type, std::nullopt);
    for (const auto& entry : listed) setDefault(entry.subject, entry.key, entry.type, entry.value);
}

void GraphMirror::setClock(const char* key, const char* value) {
    struct Slot {
        const char* key;
        std::optional<std::uint32_t> GraphSnapshot::*field;
    };
    static const Slot slots[] = {
        {"clock.rate", &GraphSnapshot::clockRate},
        {"clock.min-quantum", &GraphSnapshot::clockMinQuantum},
        {"clock.max-quantum", &GraphSnapshot::clockMaxQuantum},
    };
    for (const auto& slot : slots) {
        // A null key passes every slot and parses as none, so each value that was set is cleared
        // with its own event; an unknown key matches no slot.
        if (key != nullptr && std::strcmp(key, slot.key) != 0) continue;
        const auto parsed = key != nullptr ? clockValue(value) : std::nullopt;
        if (m_state.*slot.field == parsed) continue;
        m_state.*slot.field = parsed;
        publish(GraphTopic::settings, GraphChange::changed, noGraphID, slot.key);
    }
}

void GraphMirror::restore() {
    m_state.connected = true;
    // Set before publish, which would otherwise return at once. What was collected until now gets
    // no events of its own, so subscribers read it from this event's snapshot.
    m_ready = true;
    publish(GraphTopic::connection, GraphChange::restored);
}

void GraphMirror::lose() {
    // A connection that never completed published nothing, so what it collected goes quietly.
    m_state = GraphSnapshot{};
    // Published while m_ready still holds its old value, then switched off. The objects dropped
    // above get no removed events; the lost event stands for all of them.
    publish(GraphTopic::connection, GraphChange::lost);
    m_ready = false;
}

}  // namespace tessora::platform
