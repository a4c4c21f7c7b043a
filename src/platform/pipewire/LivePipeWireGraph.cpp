#include "platform/pipewire/LivePipeWireGraph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Executor.h"
#include "base/Log.h"
#include "platform/pipewire/GraphMirror.h"
#include "platform/pipewire/PipeWireInit.h"

namespace tessora::platform {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "pipewire"};
constexpr const char* loopName = "software.ombrelon.tessora.graph";

GraphProps propsOf(const spa_dict* dict) {
    GraphProps props;
    if (dict == nullptr) return props;
    const spa_dict_item* item = nullptr;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr) props[item->key] = item->value != nullptr ? item->value : "";
    }
    return props;
}

// A whole decimal number; none when missing or malformed.
template <class T>
std::optional<T> numberOf(const char* text) {
    if (text == nullptr) return std::nullopt;
    T value{};
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> numberOf(const GraphProps& props, const char* key) {
    const auto it = props.find(key);
    return it != props.end() ? numberOf<T>(it->second.c_str()) : std::nullopt;
}

GraphNodeState stateOf(pw_node_state state) {
    switch (state) {
    case PW_NODE_STATE_ERROR: return GraphNodeState::error;
    case PW_NODE_STATE_CREATING: return GraphNodeState::creating;
    case PW_NODE_STATE_SUSPENDED: return GraphNodeState::suspended;
    case PW_NODE_STATE_IDLE: return GraphNodeState::idle;
    case PW_NODE_STATE_RUNNING: return GraphNodeState::running;
    }
    return GraphNodeState::error;
}

GraphLinkState stateOf(pw_link_state state) {
    switch (state) {
    case PW_LINK_STATE_ERROR: return GraphLinkState::error;
    case PW_LINK_STATE_UNLINKED: return GraphLinkState::unlinked;
    case PW_LINK_STATE_INIT: return GraphLinkState::init;
    case PW_LINK_STATE_NEGOTIATING: return GraphLinkState::negotiating;
    case PW_LINK_STATE_ALLOCATING: return GraphLinkState::allocating;
    case PW_LINK_STATE_PAUSED: return GraphLinkState::paused;
    case PW_LINK_STATE_ACTIVE: return GraphLinkState::active;
    }
    return GraphLinkState::error;
}

// An events table of one callback: PipeWire's listeners take a table per interface.
template <class Events, class Callback>
Events eventsWith(std::uint32_t version, Callback Events::*member,
                  std::type_identity_t<Callback> callback) {
    Events events{};
    events.version = version;
    events.*member = callback;
    return events;
}

// Arms a one-shot timer of the loop; 0 s fires at the next iteration.
void arm(pw_loop* loop, spa_source* timer, double seconds) {
    const auto ns = std::max<std::int64_t>(1, std::int64_t(seconds * 1e9));
    timespec value{time_t(ns / 1000000000), long(ns % 1000000000)};
    pw_loop_update_timer(loop, timer, &value, nullptr, false);
}

enum class Kind { node, port, link, client, device, metadata };

}  // namespace

struct LivePipeWireGraph::Impl {
    // One bound global with its listeners; owned by `bound`, freed with its proxy.
    struct Bound {
        Impl* impl = nullptr;
        std::uint32_t id = noGraphID;
        Kind kind = Kind::node;
        pw_proxy* proxy = nullptr;
        spa_hook objectListener{};
        // From the global's props, for a node whose info lacks it.
        std::uint64_t serial = 0;
        // For metadata: "default" or "settings".
        std::string metadataName;
    };

    explicit Impl(Params params) : params(params) {}

    const Params params;

    // --- any thread ---
    GraphMirror mirror;
    // Construction waits on it for the first complete mirror.
    std::mutex readyMutex;
    std::condition_variable readyChanged;
    bool firstSyncDone = false;

    // --- the loop thread (or any thread holding the loop lock) ---
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    spa_source* timer = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    std::map<std::uint32_t, std::unique_ptr<Bound>> bound;
    Bound* defaultMetadata = nullptr;
    Bound* settingsMetadata = nullptr;
    // The two round trips of a (re)connection: the globals, then the infos of what they bound.
    int syncSeq = -1;
    int syncRound = 0;
    // The round trip that tells setMetadata its write has reached the daemon.
    int flushSeq = -1;
    bool flushed = false;
    bool teardownPending = false;
    bool unreachableLogged = false;
    // The re-read of "default" (see onPollTimer): a second proxy of it, what it listed so far
    // and the round trip that ends the listing.
    spa_source* pollTimer = nullptr;
    pw_proxy* pollProxy = nullptr;
    spa_hook pollListener{};
    std::vector<MetadataEntry> polled;
    int pollSeq = -1;

    // The graph as the handles of createNode and createLink see it: they may outlive it, so
    // they hold it weakly and find `impl` null once the destructor began.
    struct Owner {
        std::mutex mutex;
        Impl* impl = nullptr;
    };
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    // One object made through a factory, from its creation until its handle drops it.
    struct Created {
        Impl* impl = nullptr;
        // Null once destroyed: by the handle, by a failed or timed-out creation, or with the
        // connection it was made on.
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        std::uint32_t globalID = noGraphID;
        // The daemon answered: bound (result 0) or refused.
        bool answered = false;
        int result = 0;
    };
    std::map<std::uint64_t, std::unique_ptr<Created>> created;
    std::uint64_t nextCreated = 1;
    // A round trip someone waits for: destroyGlobal's, which also collects the registry's
    // error about the destroy sent before it (the daemon answers in order).
    struct RoundTrip {
        int seq = -1;
        // The sequence number of the destroy the round trip follows.
        int destroySeq = -1;
        bool done = false;
        int error = 0;
    };
    std::vector<RoundTrip*> roundTrips;

    // ---- connection ----

    void armTimer(double seconds) { arm(pw_thread_loop_get_loop(loop), timer, seconds); }

    static void onTimer(void* data, std::uint64_t) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        if (impl.teardownPending) {
            impl.teardownPending = false;
            impl.lose();
            impl.armTimer(impl.params.retrySeconds);
            return;
        }
        if (impl.core == nullptr && !impl.connect()) impl.armTimer(impl.params.retrySeconds);
    }

    // libpipewire reads PIPEWIRE_REMOTE and PIPEWIRE_RUNTIME_DIR (else XDG_RUNTIME_DIR) itself.
    bool connect() {
        core = pw_context_connect(context, nullptr, 0);
        if (core == nullptr) {
            if (!unreachableLogged) {
                unreachableLogged = true;
                log.notice("PipeWire nicht erreichbar (%d), neuer Versuch alle %.1f s", -errno,
                           params.retrySeconds);
            }
            return false;
        }
        static const pw_core_events coreEvents = [] {
            auto events = eventsWith<pw_core_events>(PW_VERSION_CORE_EVENTS, &pw_core_events::done,
                                                     &Impl::onCoreDone);
            events.error = &Impl::onCoreError;
            return events;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (registry == nullptr) {
            disconnect();
            return false;
        }
        static const pw_registry_events registryEvents = [] {
            auto events = eventsWith<pw_registry_events>(
                PW_VERSION_REGISTRY_EVENTS, &pw_registry_events::global, &Impl::onGlobal);
            events.global_remove = &Impl::onGlobalRemove;
            return events;
        }();
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        syncRound = 1;
        syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
        return true;
    }

    void disconnect() {
        endPoll();
        // What we made dies with our connection (object.linger false); a handle dropped later
        // finds nothing to destroy, and a creation still waiting learns the daemon is gone.
        for (auto& [key, object] : created) dropProxy(*object, -ENOTCONN);
        for (auto* trip : roundTrips) {
            if (trip->error == 0) trip->error = -ENOTCONN;
            trip->done = true;
        }
        roundTrips.clear();
        pw_thread_loop_signal(loop, false);
        for (auto& [id, object] : bound) release(*object);
        bound.clear();
        defaultMetadata = nullptr;
        settingsMetadata = nullptr;
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        syncRound = 0;
        syncSeq = -1;
    }

    // The daemon went away: an empty, disconnected mirror until the next connection is synced.
    void lose() {
        const bool wasReady = mirror.ready();
        disconnect();
        if (wasReady)
            log.notice("PipeWire-Verbindung verloren, neuer Versuch alle %.1f s",
                       params.retrySeconds);
        mirror.lose();
        unreachableLogged = wasReady;  // the loss was the one line for this outage
    }

    static void onCoreDone(void* data, std::uint32_t id, int seq) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        if (id == PW_ID_CORE) {
            const auto trip = std::find_if(impl.roundTrips.begin(), impl.roundTrips.end(),
                                           [seq](const RoundTrip* t) { return t->seq == seq; });
            if (trip != impl.roundTrips.end()) {
                (*trip)->done = true;
                impl.roundTrips.erase(trip);
                pw_thread_loop_signal(impl.loop, false);
                return;
            }
        }
        if (id == PW_ID_CORE && impl.flushSeq >= 0 && seq == impl.flushSeq) {
            impl.flushed = true;
            pw_thread_loop_signal(impl.loop, false);
            return;
        }
        if (id == PW_ID_CORE && seq == impl.pollSeq && impl.pollProxy != nullptr) {
            impl.finishPoll();
            return;
        }
        if (id != PW_ID_CORE || seq != impl.syncSeq || impl.syncRound == 0) return;
        if (impl.syncRound == 1) {
            // The globals are known and bound; one more round trip brings their infos.
            impl.syncRound = 2;
            impl.syncSeq = pw_core_sync(impl.core, PW_ID_CORE, 0);
            return;
        }
        impl.syncRound = 0;
        if (impl.unreachableLogged) log.notice("PipeWire-Verbindung steht wieder");
        impl.unreachableLogged = false;
        impl.mirror.restore();
        {
            std::lock_guard lock(impl.readyMutex);
            impl.firstSyncDone = true;
        }
        impl.readyChanged.notify_all();
    }

    static void onCoreError(void* data, std::uint32_t id, int seq, int res,
                            const char* message) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        // The registry refused a message: a destroy (no such global, not allowed), or a bind of
        // a global that went meanwhile. The error names the sequence number of the message.
        if (impl.registry != nullptr &&
            id == pw_proxy_get_id(reinterpret_cast<pw_proxy*>(impl.registry))) {
            const auto trip = std::find_if(
                impl.roundTrips.begin(), impl.roundTrips.end(), [seq](const RoundTrip* t) {
                    return t->destroySeq >= 0 && t->destroySeq == SPA_RESULT_ASYNC_SEQ(seq);
                });
            if (trip != impl.roundTrips.end()) (*trip)->error = res < 0 ? res : -EIO;
            return;
        }
        // Errors about single objects change nothing here; -ENOENT is a proxy that outlived
        // its global by a moment (the daemon removed it while our destroy was on the way).
        if (id != PW_ID_CORE || res != -EPIPE) {
            if (id == PW_ID_CORE && res != -ENOENT) {
                log.debug("PipeWire meldet %d: %{public}s", res, message ? message : "");
            }
            return;
        }
        // Not torn down here: the core is still emitting this event.
        impl.teardownPending = true;
        impl.armTimer(0);
    }

    // ---- globals ----

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t version, const spa_dict* props) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        try {
            impl.bind(id, type, version, props);
        } catch (const std::exception& error) {
            log.error("PipeWire-Objekt %u nicht gebunden: %{public}s", id, error.what());
        }
    }

    void bind(std::uint32_t id, const char* type, std::uint32_t version, const spa_dict* props) {
        struct Interface {
            const char* type;
            std::uint32_t version;
            Kind kind;
        };
        static const Interface interfaces[] = {
            {PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, Kind::node},
            {PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, Kind::port},
            {PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, Kind::link},
            {PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, Kind::client},
            {PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, Kind::device},
            {PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, Kind::metadata},
        };
        const auto* wanted =
            std::find_if(std::begin(interfaces), std::end(interfaces),
                         [&](const Interface& i) { return std::strcmp(i.type, type) == 0; });
        if (wanted == std::end(interfaces)) return;
        std::string metadataName;
        if (wanted->kind == Kind::metadata) {
            const char* name =
                props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
            if (name == nullptr) return;
            metadataName = name;
            if (metadataName != "default" && metadataName != "settings") return;
        }
        auto* proxy = static_cast<pw_proxy*>(
            pw_registry_bind(registry, id, type, std::min(version, wanted->version), 0));
        if (proxy == nullptr) return;
        auto object = std::make_unique<Bound>();
        object->impl = this;
        object->id = id;
        object->kind = wanted->kind;
        object->proxy = proxy;
        object->metadataName = std::move(metadataName);
        if (props != nullptr) {
            object->serial =
                numberOf<std::uint64_t>(spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL)).value_or(0);
        }
        listen(*object);
        if (object->kind == Kind::metadata) {
            (object->metadataName == "default" ? defaultMetadata : settingsMetadata) = object.get();
        }
        if (auto old = bound.find(id); old != bound.end()) release(*old->second);
        bound[id] = std::move(object);
    }

    void listen(Bound& object) {
        static const auto nodeEvents = eventsWith<pw_node_events>(
            PW_VERSION_NODE_EVENTS, &pw_node_events::info, &Impl::onNodeInfo);
        static const auto portEvents = eventsWith<pw_port_events>(
            PW_VERSION_PORT_EVENTS, &pw_port_events::info, &Impl::onPortInfo);
        static const auto linkEvents = eventsWith<pw_link_events>(
            PW_VERSION_LINK_EVENTS, &pw_link_events::info, &Impl::onLinkInfo);
        static const auto clientEvents = eventsWith<pw_client_events>(
            PW_VERSION_CLIENT_EVENTS, &pw_client_events::info, &Impl::onClientInfo);
        static const auto deviceEvents = eventsWith<pw_device_events>(
            PW_VERSION_DEVICE_EVENTS, &pw_device_events::info, &Impl::onDeviceInfo);
        static const auto metadataEvents = eventsWith<pw_metadata_events>(
            PW_VERSION_METADATA_EVENTS, &pw_metadata_events::property, &Impl::onMetadataProperty);
        const void* events = nullptr;
        switch (object.kind) {
        case Kind::node: events = &nodeEvents; break;
        case Kind::port: events = &portEvents; break;
        case Kind::link: events = &linkEvents; break;
        case Kind::client: events = &clientEvents; break;
        case Kind::device: events = &deviceEvents; break;
        case Kind::metadata: events = &metadataEvents; break;
        }
        pw_proxy_add_object_listener(object.proxy, &object.objectListener, events, &object);
    }

    void release(Bound& object) {
        spa_hook_remove(&object.objectListener);
        pw_proxy_destroy(object.proxy);
        object.proxy = nullptr;
    }

    static void onGlobalRemove(void* data, std::uint32_t id) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        const auto it = impl.bound.find(id);
        if (it == impl.bound.end()) return;
        auto object = std::move(it->second);
        impl.bound.erase(it);
        impl.release(*object);
        if (object.get() == impl.defaultMetadata) {
            impl.defaultMetadata = nullptr;
            impl.endPoll();
            impl.mirror.clearDefaults();
        }
        if (object.get() == impl.settingsMetadata) {
            impl.settingsMetadata = nullptr;
            impl.mirror.setClock(nullptr, nullptr);
        }
        static const GraphTopic topics[] = {GraphTopic::nodes, GraphTopic::ports, GraphTopic::links,
                                            GraphTopic::clients, GraphTopic::devices};
        if (object->kind != Kind::metadata) impl.mirror.remove(topics[int(object->kind)], id);
    }

    // ---- infos ----

    static void onNodeInfo(void* data, const pw_node_info* info) noexcept {
        auto& object = *static_cast<Bound*>(data);
        auto& mirror = object.impl->mirror;
        try {
            const auto* existing = mirror.state().node(object.id);
            GraphNode node = existing != nullptr
                                 ? *existing
                                 : GraphNode{.id = object.id, .serial = object.serial};
            if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 || existing == nullptr) {
                node.props = propsOf(info->props);
                node.serial = numberOf<std::uint64_t>(node.props, PW_KEY_OBJECT_SERIAL)
                                  .value_or(object.serial);
                node.client =
                    numberOf<std::uint32_t>(node.props, PW_KEY_CLIENT_ID).value_or(noGraphID);
                node.device =
                    numberOf<std::uint32_t>(node.props, PW_KEY_DEVICE_ID).value_or(noGraphID);
            }
            node.state = stateOf(info->state);
            node.inputPorts = int(info->n_input_ports);
            node.outputPorts = int(info->n_output_ports);
            mirror.setNode(std::move(node));
        } catch (const std::exception& error) {
            log.error("PipeWire-Knoten %u nicht übernommen: %{public}s", object.id, error.what());
        }
    }

    static void onPortInfo(void* data, const pw_port_info* info) noexcept {
        auto& object = *static_cast<Bound*>(data);
        auto& mirror = object.impl->mirror;
        try {
            const auto& ports = mirror.state().ports;
            const auto existing = std::find_if(
                ports.begin(), ports.end(), [&](const GraphPort& p) { return p.id == object.id; });
            const bool known = existing != ports.end();
            GraphPort port = known ? *existing : GraphPort{.id = object.id};
            port.direction = info->direction == PW_DIRECTION_OUTPUT ? GraphPortDirection::output
                                                                    : GraphPortDirection::input;
            if ((info->change_mask & PW_PORT_CHANGE_MASK_PROPS) != 0 || !known) {
                const auto props = propsOf(info->props);
                port.node = numberOf<std::uint32_t>(props, PW_KEY_NODE_ID).value_or(noGraphID);
                const auto channel = props.find(PW_KEY_AUDIO_CHANNEL);
                port.channel = channel != props.end() ? channel->second : std::string();
                const auto monitor = props.find(PW_KEY_PORT_MONITOR);
                port.monitor = monitor != props.end() && monitor->second == "true";
            }
            mirror.setPort(std::move(port));
        } catch (const std::exception& error) {
            log.error("PipeWire-Port %u nicht übernommen: %{public}s", object.id, error.what());
        }
    }

    static void onLinkInfo(void* data, const pw_link_info* info) noexcept {
        auto& object = *static_cast<Bound*>(data);
        try {
            object.impl->mirror.setLink(GraphLink{
                .id = object.id,
                .outputNode = info->output_node_id,
                .outputPort = info->output_port_id,
                .inputNode = info->input_node_id,
                .inputPort = info->input_port_id,
                .state = stateOf(info->state),
            });
        } catch (const std::exception& error) {
            log.error("PipeWire-Verbindung %u nicht übernommen: %{public}s", object.id,
                      error.what());
        }
    }

    // Clients and devices: their props are all the mirror keeps.
    static void objectInfo(Bound& object, std::uint64_t changeMask, std::uint64_t propsMask,
                           const spa_dict* props, void (GraphMirror::*set)(GraphObject)) noexcept {
        if ((changeMask & propsMask) == 0) return;
        try {
            (object.impl->mirror.*set)(GraphObject{object.id, propsOf(props)});
        } catch (const std::exception& error) {
            log.error("PipeWire-Objekt %u nicht übernommen: %{public}s", object.id, error.what());
        }
    }

    static void onClientInfo(void* data, const pw_client_info* info) noexcept {
        objectInfo(*static_cast<Bound*>(data), info->change_mask, PW_CLIENT_CHANGE_MASK_PROPS,
                   info->props, &GraphMirror::setClient);
    }

    static void onDeviceInfo(void* data, const pw_device_info* info) noexcept {
        objectInfo(*static_cast<Bound*>(data), info->change_mask, PW_DEVICE_CHANGE_MASK_PROPS,
                   info->props, &GraphMirror::setDevice);
    }

    // ---- metadata ----

    static int onMetadataProperty(void* data, std::uint32_t subject, const char* key,
                                  const char* type, const char* value) noexcept {
        auto& object = *static_cast<Bound*>(data);
        auto& impl = *object.impl;
        try {
            if (&object == impl.defaultMetadata) {
                if (key == nullptr) {
                    impl.mirror.clearDefaults();
                } else {
                    impl.mirror.setDefault(
                        subject, key, type != nullptr ? type : "",
                        value != nullptr ? std::optional<std::string>(value) : std::nullopt);
                }
            } else if (&object == impl.settingsMetadata && subject == PW_ID_CORE) {
                impl.mirror.setClock(key, value);
            }
        } catch (const std::exception& error) {
            log.error("PipeWire-Metadaten nicht übernommen: %{public}s", error.what());
        }
        return 0;
    }

    // WirePlumber 0.4.13 on PipeWire 0.3.65 does not send every change of its "default"
    // metadata to every listener: the move of default.audio.source to a source that comes back
    // while it is the configured default is often never heard, so it would go unseen. A second proxy bound now and then lists
    // the entries afresh; what differs from the mirror is published as if it had been sent.
    static void onPollTimer(void* data, std::uint64_t) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        impl.armPollTimer();
        if (!impl.mirror.ready() || impl.defaultMetadata == nullptr || impl.pollProxy != nullptr)
            return;
        impl.pollProxy = static_cast<pw_proxy*>(
            pw_registry_bind(impl.registry, impl.defaultMetadata->id, PW_TYPE_INTERFACE_Metadata,
                             PW_VERSION_METADATA, 0));
        if (impl.pollProxy == nullptr) return;
        static const auto pollEvents = eventsWith<pw_metadata_events>(
            PW_VERSION_METADATA_EVENTS, &pw_metadata_events::property, &Impl::onPolledProperty);
        impl.polled.clear();
        pw_proxy_add_object_listener(impl.pollProxy, &impl.pollListener, &pollEvents, &impl);
        impl.pollSeq = pw_core_sync(impl.core, PW_ID_CORE, 0);
    }

    void armPollTimer() {
        arm(pw_thread_loop_get_loop(loop), pollTimer, params.defaultsPollSeconds);
    }

    static int onPolledProperty(void* data, std::uint32_t subject, const char* key,
                                const char* type, const char* value) noexcept {
        auto& impl = *static_cast<Impl*>(data);
        try {
            if (key == nullptr) {
                impl.polled.clear();
            } else if (value != nullptr) {
                std::erase_if(impl.polled, [&](const MetadataEntry& e) {
                    return e.subject == subject && e.key == key;
                });
                impl.polled.push_back({subject, key, type != nullptr ? type : "", value});
            }
        } catch (const std::exception& error) {
            log.error("PipeWire-Metadaten nicht gelesen: %{public}s", error.what());
        }
        return 0;
    }

    void finishPoll() {
        auto listed = std::move(polled);
        endPoll();
        try {
            mirror.replaceDefaults(listed);
        } catch (const std::exception& error) {
            log.error("PipeWire-Metadaten nicht übernommen: %{public}s", error.what());
        }
    }

    // ---- objects we make ----

    // Waits, the loop locked, until `done` holds or `seconds` passed; the lock is released while
    // waiting, so the loop thread runs meanwhile. False at the deadline.
    template <class Done>
    bool waitFor(Done done, double seconds) {
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, std::int64_t(seconds * SPA_NSEC_PER_SEC));
        while (!done()) {
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return done();
        }
        return true;
    }

    GraphHandle create(const char* factory, const char* type, std::uint32_t version,
                       const GraphProps& props) {
        if (loop == nullptr) return GraphHandle(-ENOTCONN);
        // The answer comes through this loop, which must not wait for itself.
        if (pw_thread_loop_in_thread(loop)) return GraphHandle(-EDEADLK);
        std::vector<spa_dict_item> items;
        items.reserve(props.size());
        for (const auto& [key, value] : props) items.push_back({key.c_str(), value.c_str()});
        const spa_dict dict{0, std::uint32_t(items.size()), items.data()};

        pw_thread_loop_lock(loop);
        if (core == nullptr || teardownPending) {
            pw_thread_loop_unlock(loop);
            return GraphHandle(-ENOTCONN);
        }
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(core, factory, type, version,
                                                                   &dict, 0));
        if (proxy == nullptr) {
            const int error = errno > 0 ? -errno : -EIO;
            pw_thread_loop_unlock(loop);
            return GraphHandle(error);
        }
        const auto key = nextCreated++;
        auto& object = *created.emplace(key, std::make_unique<Created>()).first->second;
        object.impl = this;
        object.proxy = proxy;
        static const pw_proxy_events proxyEvents = [] {
            pw_proxy_events events{};
            events.version = PW_VERSION_PROXY_EVENTS;
            events.destroy = &Impl::onCreatedDestroy;
            events.bound = &Impl::onCreatedBound;
            events.removed = &Impl::onCreatedRemoved;
            events.error = &Impl::onCreatedError;
            return events;
        }();
        pw_proxy_add_listener(proxy, &object.listener, &proxyEvents, &object);

        waitFor([&] { return object.answered; }, 2.0);
        const int result = !object.answered ? -ETIMEDOUT : object.result;
        const auto id = object.globalID;
        if (result != 0) {
            // Nothing to hand out: a late binding of the timed-out object is undone here.
            dropProxy(object, result);
            created.erase(key);
        }
        pw_thread_loop_unlock(loop);
        if (result != 0) return GraphHandle(result);
        return GraphHandle(id, [weak = std::weak_ptr<Owner>(owner), key] {
            const auto alive = weak.lock();
            if (!alive) return;
            std::lock_guard lock(alive->mutex);
            if (alive->impl != nullptr) alive->impl->destroyCreated(key);
        });
    }

    // A handle dropped its object: destroying our proxy destroys a non-lingering object.
    void destroyCreated(std::uint64_t key) {
        pw_thread_loop_lock(loop);
        const auto it = created.find(key);
        if (it != created.end()) {
            dropProxy(*it->second, -ENOTCONN);
            created.erase(it);
        }
        pw_thread_loop_unlock(loop);
    }

    // Ends our side of a created object; a creation still waiting gets `result`.
    void dropProxy(Created& object, int result) {
        if (!object.answered) {
            object.answered = true;
            object.result = result;
        }
        if (object.proxy == nullptr) return;
        spa_hook_remove(&object.listener);
        pw_proxy_destroy(std::exchange(object.proxy, nullptr));
    }

    static void onCreatedBound(void* data, std::uint32_t globalID) noexcept {
        auto& object = *static_cast<Created*>(data);
        if (object.answered) return;
        object.globalID = globalID;
        object.answered = true;
        object.result = 0;
        pw_thread_loop_signal(object.impl->loop, false);
    }

    // Also a core error about the proxy's id: the factory refused the props, or is missing.
    static void onCreatedError(void* data, int, int res, const char* message) noexcept {
        auto& object = *static_cast<Created*>(data);
        log.debug("PipeWire lehnt ein Objekt ab (%d): %{public}s", res, message ? message : "");
        if (object.answered) return;
        object.answered = true;
        object.result = res < 0 ? res : -EIO;
        pw_thread_loop_signal(object.impl->loop, false);
    }

    // Removed before it was bound: the daemon made nothing. Removed later (someone destroyed
    // the global): the proxy stays until its handle drops it.
    static void onCreatedRemoved(void* data) noexcept {
        auto& object = *static_cast<Created*>(data);
        if (object.answered) return;
        object.answered = true;
        object.result = -EIO;
        pw_thread_loop_signal(object.impl->loop, false);
    }

    // The proxy went without us (its core went away): nothing is left to destroy.
    static void onCreatedDestroy(void* data) noexcept {
        auto& object = *static_cast<Created*>(data);
        spa_hook_remove(&object.listener);
        object.proxy = nullptr;
        if (!object.answered) {
            object.answered = true;
            object.result = -ENOTCONN;
        }
        pw_thread_loop_signal(object.impl->loop, false);
    }

    int destroy(std::uint32_t id) {
        if (loop == nullptr) return -ENOTCONN;
        if (pw_thread_loop_in_thread(loop)) return -EDEADLK;
        pw_thread_loop_lock(loop);
        if (registry == nullptr || core == nullptr || teardownPending) {
            pw_thread_loop_unlock(loop);
            return -ENOTCONN;
        }
        int result = pw_registry_destroy(registry, id);
        if (result >= 0) {
            // A round trip: the daemon has handled the destroy (and our mirror heard the
            // global's removal) once it comes back, and a refusal arrives before it.
            RoundTrip trip;
            if (SPA_RESULT_IS_ASYNC(result)) trip.destroySeq = SPA_RESULT_ASYNC_SEQ(result);
            trip.seq = pw_core_sync(core, PW_ID_CORE, 0);
            if (trip.seq < 0) {
                result = trip.seq;
            } else {
                roundTrips.push_back(&trip);
                const bool done = waitFor([&] { return trip.done; }, 2.0);
                std::erase(roundTrips, &trip);
                result = !done ? -ETIMEDOUT : trip.error;
            }
        }
        pw_thread_loop_unlock(loop);
        return result < 0 ? result : 0;
    }

    void endPoll() {
        if (pollProxy != nullptr) {
            spa_hook_remove(&pollListener);
            pw_proxy_destroy(pollProxy);
            pollProxy = nullptr;
        }
        polled.clear();
        pollSeq = -1;
    }
};

LivePipeWireGraph::LivePipeWireGraph() : LivePipeWireGraph(Params{}) {}

LivePipeWireGraph::LivePipeWireGraph(Params params) : m_impl(std::make_unique<Impl>(params)) {
    initPipeWire();
    auto& impl = *m_impl;
    impl.owner->impl = &impl;
    impl.loop = pw_thread_loop_new(loopName, nullptr);
    if (impl.loop == nullptr) {
        log.error("PipeWire-Schleife nicht angelegt (%d): kein Audiogerät sichtbar", -errno);
        return;
    }
    impl.context = pw_context_new(pw_thread_loop_get_loop(impl.loop), nullptr, 0);
    impl.timer = pw_loop_add_timer(pw_thread_loop_get_loop(impl.loop), &Impl::onTimer, &impl);
    impl.pollTimer =
        pw_loop_add_timer(pw_thread_loop_get_loop(impl.loop), &Impl::onPollTimer, &impl);
    if (impl.context == nullptr || impl.timer == nullptr || impl.pollTimer == nullptr ||
        pw_thread_loop_start(impl.loop) < 0) {
        log.error("PipeWire-Schleife nicht gestartet (%d): kein Audiogerät sichtbar", -errno);
        if (impl.context != nullptr) pw_context_destroy(impl.context);
        impl.context = nullptr;
        pw_thread_loop_destroy(impl.loop);
        impl.loop = nullptr;
        return;
    }
    pw_thread_loop_lock(impl.loop);
    const bool reached = impl.connect();
    if (!reached) impl.armTimer(params.retrySeconds);
    impl.armPollTimer();
    pw_thread_loop_unlock(impl.loop);
    if (reached) {
        std::unique_lock lock(impl.readyMutex);
        impl.readyChanged.wait_for(lock, std::chrono::duration<double>(params.firstSyncSeconds),
                                   [&] { return impl.firstSyncDone; });
    }
}

LivePipeWireGraph::~LivePipeWireGraph() {
    auto& impl = *m_impl;
    {
        // Handles dropped from now on find no graph; one dropping its object right now ends first.
        std::lock_guard lock(impl.owner->mutex);
        impl.owner->impl = nullptr;
    }
    if (impl.loop == nullptr) return;
    pw_thread_loop_lock(impl.loop);
    impl.mirror.quiet();  // nothing is published while tearing down
    impl.disconnect();
    pw_thread_loop_unlock(impl.loop);
    pw_thread_loop_stop(impl.loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(impl.loop), impl.timer);
    pw_loop_destroy_source(pw_thread_loop_get_loop(impl.loop), impl.pollTimer);
    pw_context_destroy(impl.context);
    pw_thread_loop_destroy(impl.loop);
}

std::shared_ptr<const GraphSnapshot> LivePipeWireGraph::snapshot() const {
    return m_impl->mirror.snapshot();
}

GraphSubscription LivePipeWireGraph::subscribe(GraphTopic topic, base::Executor& executor,
                                               std::function<void(const GraphEvent&)> handler) {
    return m_impl->mirror.subscribe(topic, executor, std::move(handler));
}

int LivePipeWireGraph::setMetadata(std::uint32_t subject, const std::string& key,
                                   const std::optional<std::string>& type,
                                   const std::optional<std::string>& value) {
    auto& impl = *m_impl;
    if (impl.loop == nullptr) return -ENOTCONN;
    pw_thread_loop_lock(impl.loop);
    int result = -ENOTCONN;
    if (impl.defaultMetadata != nullptr) {
        auto* metadata = reinterpret_cast<pw_metadata*>(impl.defaultMetadata->proxy);
        result = pw_metadata_set_property(metadata, subject, key.c_str(),
                                          value && type ? type->c_str() : nullptr,
                                          value ? value->c_str() : nullptr);
        // A round trip, so that the write has left this process when we return: the quit path
        // gives the default input back and then ends, taking the connection with it.
        if (result >= 0 && impl.core != nullptr && !pw_thread_loop_in_thread(impl.loop)) {
            impl.flushed = false;
            impl.flushSeq = pw_core_sync(impl.core, PW_ID_CORE, 0);
            while (impl.flushSeq >= 0 && !impl.flushed) {
                if (pw_thread_loop_timed_wait(impl.loop, 2) != 0) break;
            }
            impl.flushSeq = -1;
        }
        // WirePlumber does not echo every write back to its writer, so the mirror takes the
        // value at once: a program that writes the old value back is then seen as a change.
        if (result >= 0) {
            try {
                impl.mirror.setDefault(subject, key, value && type ? *type : "", value);
            } catch (const std::exception& error) {
                log.error("PipeWire-Metadaten nicht übernommen: %{public}s", error.what());
            }
        }
    }
    pw_thread_loop_unlock(impl.loop);
    return result < 0 ? result : 0;
}

GraphHandle LivePipeWireGraph::createNode(const std::string& factory, const GraphProps& props) {
    return m_impl->create(factory.c_str(), PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, props);
}

GraphHandle LivePipeWireGraph::createLink(const GraphProps& props) {
    return m_impl->create("link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, props);
}

int LivePipeWireGraph::destroyGlobal(std::uint32_t id) {
    return m_impl->destroy(id);
}

}  // namespace tessora::platform
