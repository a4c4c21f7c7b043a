/*
 * Turns registry announcements into start, name and stop events for the links that leave one node.
 * A link, its input node and that node's client come as separate globals, and no order among them
 * is assumed: the pieces are kept in maps by id and joined again when a missing one comes in.
 * countLinks() marks and reports links of the own node, nameLinks() follows link to node to client
 * to identity. Nothing is counted until setOwnNode() has supplied the id.
 */
#include "camera-extension/PipeWireConsumers.h"

#include <cstring>

#include <pipewire/pipewire.h>

namespace tessora::camera {

namespace {

// Equals the initial value of m_ownNode, so it stands for an own node that is not known yet.
constexpr std::uint32_t invalidId = 0xffffffff;

// Reads an id written as decimal text. A null dictionary, a missing key or text that is not a
// 32-bit number gives nullopt, so a failure cannot be mistaken for id 0.
std::optional<std::uint32_t> idProperty(const spa_dict* props, const char* key) {
    const char* text = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    if (!spa_atou32(text, &value, 10)) {
        return std::nullopt;
    }
    return value;
}

// Unlike idProperty() this needs a non-null props, which the info listener checks before it calls
// clientInfo(). The text is copied because the dictionary need not outlive the callback.
std::optional<std::string> textProperty(const spa_dict* props, const char* key) {
    const char* text = spa_dict_lookup(props, key);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace

// A bound client proxy: its info carries the properties that name the consumer.
struct PipeWireConsumers::Client {
    PipeWireConsumers* owner = nullptr;
    std::uint32_t id = 0;
    pw_client* proxy = nullptr;
    spa_hook hook{};
    pw_client_events events{};
    std::optional<ConsumerIdentity> identity;

    // A client whose bind failed never got a hook, so the proxy guards both steps. The hook goes
    // first so that no event reaches this object while its proxy is destroyed.
    ~Client() {
        if (proxy != nullptr) {
            spa_hook_remove(&hook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
        }
    }
};

struct PipeWireConsumers::RegistryListener {
    PipeWireConsumers* owner = nullptr;
    spa_hook hook{};
    pw_registry_events events{};
};

PipeWireConsumers::PipeWireConsumers(Events events, ExecutableName executableName)
    : m_events(std::move(events)), m_executableName(std::move(executableName)) {}

base::Expected<std::unique_ptr<PipeWireConsumers>, PipeWireError> PipeWireConsumers::create(
    pw_core* core, Events events, ExecutableName executableName) {
    std::unique_ptr<PipeWireConsumers> self(
        new PipeWireConsumers(std::move(events), std::move(executableName)));
    // The registry is a proxy on the borrowed core, so this object must be destroyed before the
    // core is disconnected.
    self->m_registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (self->m_registry == nullptr) {
        return base::unexpected(PipeWireError::noConnection);
    }
    auto listener = std::make_unique<RegistryListener>();
    listener->owner = self.get();
    listener->events.version = PW_VERSION_REGISTRY_EVENTS;
    listener->events.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type,
                                 std::uint32_t, const spa_dict* props) noexcept {
        static_cast<RegistryListener*>(data)->owner->globalAdded(id, type, props);
    };
    listener->events.global_remove = [](void* data, std::uint32_t id) noexcept {
        static_cast<RegistryListener*>(data)->owner->globalRemoved(id);
    };
    pw_registry_add_listener(self->m_registry, &listener->hook, &listener->events,
                             listener.get());
    self->m_listener = std::move(listener);
    return self;
}

PipeWireConsumers::~PipeWireConsumers() {
    // Clients were bound through the registry and go before it. No onStop is sent for links that
    // are still counted.
    m_clients.clear();
    if (m_listener) {
        spa_hook_remove(&m_listener->hook);
    }
    if (m_registry != nullptr) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
    }
}

void PipeWireConsumers::setOwnNode(std::uint32_t nodeId) {
    m_ownNode = nodeId;
    countLinks();
}

void PipeWireConsumers::globalAdded(std::uint32_t id, const char* type, const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        const auto output = idProperty(props, PW_KEY_LINK_OUTPUT_NODE);
        const auto input = idProperty(props, PW_KEY_LINK_INPUT_NODE);
        // A link without both node ids cannot be matched and is not kept; its later removal then
        // finds no entry.
        if (output && input) {
            m_links[id] = Link{*output, *input};
            countLinks();
        }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (const auto client = idProperty(props, PW_KEY_CLIENT_ID)) {
            m_nodeClients[id] = *client;
            nameLinks();
        }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        // Only the daemon's few keys are in the global; the client's own properties come with
        // its info, so every client is bound.
        auto client = std::make_unique<Client>();
        client->owner = this;
        client->id = id;
        client->proxy = static_cast<pw_client*>(
            pw_registry_bind(m_registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (client->proxy == nullptr) {
            return;
        }
        client->events.version = PW_VERSION_CLIENT_EVENTS;
        client->events.info = [](void* data, const pw_client_info* info) noexcept {
            auto* self = static_cast<Client*>(data);
            if (info != nullptr && info->props != nullptr) {
                self->owner->clientInfo(self->id, info->props);
            }
        };
        // The raw pointer stays good after the move below, because m_clients then owns the same
        // heap object.
        pw_client_add_listener(client->proxy, &client->hook, &client->events, client.get());
        m_clients[id] = std::move(client);
    }
}

void PipeWireConsumers::globalRemoved(std::uint32_t id) {
    if (const auto link = m_links.find(id); link != m_links.end()) {
        // Copied before the erase ends the entry. Only a link that had its onStart gets an onStop.
        const bool counted = link->second.counted;
        m_links.erase(link);
        if (counted && m_events.onStop) {
            m_events.onStop(std::to_string(id));
        }
        return;
    }
    m_nodeClients.erase(id);
    m_clients.erase(id);
}

void PipeWireConsumers::clientInfo(std::uint32_t clientId, const spa_dict* props) {
    const auto client = m_clients.find(clientId);
    if (client == m_clients.end()) {
        return;
    }
    // Info may come more than once; each one replaces the whole identity, but a link already
    // marked as named gets no second onName.
    client->second->identity = ConsumerIdentity{
        textProperty(props, PW_KEY_SEC_PID), textProperty(props, PW_KEY_APP_PROCESS_BINARY),
        textProperty(props, PW_KEY_APP_NAME), textProperty(props, PW_KEY_APP_PROCESS_ID)};
    nameLinks();
}

void PipeWireConsumers::countLinks() {
    if (m_ownNode == invalidId) {
        return;
    }
    for (auto& [id, link] : m_links) {
        // The flag makes repeated passes harmless: this runs for each new link and on
        // setOwnNode(), yet a link gets one onStart.
        if (!link.counted && link.outputNode == m_ownNode) {
            link.counted = true;
            if (m_events.onStart) {
                m_events.onStart(std::to_string(id));
            }
        }
    }
    nameLinks();
}

void PipeWireConsumers::nameLinks() {
    for (auto& [id, link] : m_links) {
        if (!link.counted || link.named) {
            continue;
        }
        // For example, link 50 with input node 60, and node 60 owned by client 33: the lookup goes
        // 50 to 60 to 33. A missing step leaves the link unnamed until a later pass.
        const auto node = m_nodeClients.find(link.inputNode);
        if (node == m_nodeClients.end()) {
            continue;
        }
        const auto client = m_clients.find(node->second);
        if (client == m_clients.end() || !client->second->identity) {
            continue;
        }
        const ConsumerIdentity& identity = *client->second->identity;
        // Set before the name is looked up, so an identity that yields no name is not tried again
        // for this link.
        link.named = true;
        if (const auto name = consumerName(identity, m_executableName); name && m_events.onName) {
            m_events.onName(std::to_string(id), *name, consumerPid(identity));
        }
    }
}

}  // namespace tessora::camera
