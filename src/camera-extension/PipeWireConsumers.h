#pragma once
// Who reads the source node, from the registry of the extension's own PipeWire connection: every
// Link global whose output node is ours is one source start, its removal one stop, so a consumer
// killed with SIGKILL drops out when the daemon removes its link. The consumer behind a link is
// named from its client's properties (ConsumerNames) as soon as they are known.
// Thread: the device loop (PipeWireLoop). create() fails with PipeWireError::noConnection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <sys/types.h>

#include "base/Expected.h"
#include "camera-extension/ConsumerNames.h"
#include "camera-extension/PipeWireLoop.h"

struct pw_registry;
struct spa_dict;

namespace tessora::camera {

class PipeWireConsumers {
public:
    struct Events {
        std::function<void(const std::string& linkId)> onStart;
        // Once per link, when its consumer's name is known; pid is 0 when it is not.
        std::function<void(const std::string& linkId, const std::string& name, pid_t pid)> onName;
        std::function<void(const std::string& linkId)> onStop;
    };

    static base::Expected<std::unique_ptr<PipeWireConsumers>, PipeWireError> create(
        pw_core* core, Events events, ExecutableName executableName = procExecutableName);
    ~PipeWireConsumers();
    PipeWireConsumers(const PipeWireConsumers&) = delete;
    PipeWireConsumers& operator=(const PipeWireConsumers&) = delete;

    // Our node's id; links seen before it was known are counted now.
    void setOwnNode(std::uint32_t nodeId);

private:
    struct Link {
        std::uint32_t outputNode = 0;
        std::uint32_t inputNode = 0;
        bool counted = false;
        bool named = false;
    };
    struct Client;
    struct RegistryListener;

    PipeWireConsumers(Events events, ExecutableName executableName);
    void globalAdded(std::uint32_t id, const char* type, const spa_dict* props);
    void globalRemoved(std::uint32_t id);
    void clientInfo(std::uint32_t clientId, const spa_dict* props);
    void countLinks();
    void nameLinks();

    Events m_events;
    ExecutableName m_executableName;
    pw_registry* m_registry = nullptr;
    std::unique_ptr<RegistryListener> m_listener;
    std::uint32_t m_ownNode = 0xffffffff;
    std::map<std::uint32_t, Link> m_links;
    std::map<std::uint32_t, std::uint32_t> m_nodeClients;  // node id -> client id
    std::map<std::uint32_t, std::unique_ptr<Client>> m_clients;
};

}  // namespace tessora::camera
