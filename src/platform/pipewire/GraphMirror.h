#pragma once
// The live graph's mirror without PipeWire: the snapshot being edited, the one last published,
// and the subscribers. Every edit that changes something publishes a fresh snapshot and its
// event to the subscribers of its topic, posted to their executors; edits made before the
// mirror is complete (ready) only collect. Used by LivePipeWireGraph, whose loop makes the edits.
// Thread: edits on one thread at a time (the graph loop); snapshot() and subscribe() from any.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/PipeWireGraph.h"

namespace tessora::platform {

class GraphMirror {
public:
    GraphMirror();
    GraphMirror(const GraphMirror&) = delete;
    GraphMirror& operator=(const GraphMirror&) = delete;

    std::shared_ptr<const GraphSnapshot> snapshot() const;
    // The handle may outlive the mirror. Dropping it turns off an alive flag that its posted
    // work checks on the executor, so no handler starts afterwards.
    GraphSubscription subscribe(GraphTopic topic, base::Executor& executor,
                                std::function<void(const GraphEvent&)> handler);

    // The mirror as edited so far (the edit thread only).
    const GraphSnapshot& state() const { return m_state; }
    bool ready() const { return m_ready; }

    // Added, or changed when something differs (nodes: with `before`).
    void setNode(GraphNode node);
    void setPort(GraphPort port);
    void setLink(GraphLink link);
    void setClient(GraphObject client);
    void setDevice(GraphObject device);
    void remove(GraphTopic topic, std::uint32_t id);

    // An entry of "default"; no value removes it.
    void setDefault(std::uint32_t subject, const std::string& key, const std::string& type,
                    const std::optional<std::string>& value);
    void clearDefaults();
    // The entries as a fresh listing shows them: what differs is published as changed or removed.
    void replaceDefaults(const std::vector<MetadataEntry>& listed);
    // A "settings" entry; only clock.rate, clock.min-quantum and clock.max-quantum are kept, a
    // missing, malformed or 0 value reads as none. No key: all three go.
    void setClock(const char* key, const char* value);

    // Complete: connected, published as connection/restored.
    void restore();
    // The daemon went: empty and disconnected, published as connection/lost if it was ready.
    void lose();
    // Publishes nothing more until restore() (the graph is going away).
    void quiet() { m_ready = false; }

private:
    void publish(GraphTopic topic, GraphChange change, std::uint32_t id = noGraphID,
                 std::string key = {}, std::optional<GraphNode> before = {});

    struct Subscribers;
    const std::shared_ptr<Subscribers> m_subscribers;
    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const GraphSnapshot> m_current;

    // --- the edit thread ---
    GraphSnapshot m_state;
    bool m_ready = false;
};

}  // namespace tessora::platform
