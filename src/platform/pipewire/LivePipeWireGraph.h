#pragma once
// The PipeWire graph of the user's daemon: one thread loop "software.ombrelon.tessora.graph"
// binds every node, port, link, client and device and the metadata "default" and "settings",
// and replaces the snapshot on every change. Without a daemon (CI, ssh) construction still
// succeeds: the graph stays empty and disconnected, retries every half second, logs once and
// publishes connection/restored when one comes. A lost daemon publishes connection/lost.
// createNode, createLink and destroyGlobal wait on the loop for the daemon's answer (at most 2 s);
// the objects made die with the connection, and their handles may outlive the graph.
// Thread: any for the PipeWireGraph calls; the mirror lives on the loop thread. Dropping a
// subscription turns off an alive flag that its posted work checks on the executor, so no
// handler starts after the drop; one running at that moment on another thread runs to its end.

#include <memory>

#include "platform/pipewire/PipeWireGraph.h"

namespace tessora::platform {

class LivePipeWireGraph final : public PipeWireGraph {
public:
    struct Params {
        // Between two connection attempts while the daemon is away.
        double retrySeconds = 0.5;
        // How long construction waits for the first complete mirror of a reachable daemon, so
        // that the first snapshot() already lists the devices.
        double firstSyncSeconds = 2.0;
        // How often the metadata "default" is listed afresh, since WirePlumber 0.4.13 does not
        // send every change of it.
        double defaultsPollSeconds = 0.5;
    };

    LivePipeWireGraph();
    explicit LivePipeWireGraph(Params params);
    ~LivePipeWireGraph() override;
    LivePipeWireGraph(const LivePipeWireGraph&) = delete;
    LivePipeWireGraph& operator=(const LivePipeWireGraph&) = delete;

    std::shared_ptr<const GraphSnapshot> snapshot() const override;
    GraphSubscription subscribe(GraphTopic topic, base::Executor& executor,
                                std::function<void(const GraphEvent&)> handler) override;
    // -ENOTCONN while there is no metadata "default" (no daemon or no session manager).
    int setMetadata(std::uint32_t subject, const std::string& key,
                    const std::optional<std::string>& type,
                    const std::optional<std::string>& value) override;
    // -ENOTCONN without a daemon, -ETIMEDOUT without an answer, -EDEADLK on the loop thread.
    GraphHandle createNode(const std::string& factory, const GraphProps& props) override;
    GraphHandle createLink(const GraphProps& props) override;
    int destroyGlobal(std::uint32_t id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tessora::platform
