#include "NorvKamera/speech/AudioPropertyObserver.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NorvKamera/speech/AudioDevices.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {

namespace {

using platform::GraphChange;
using platform::GraphEvent;
using platform::GraphNode;
using platform::GraphNodeState;
using platform::GraphSnapshot;
using platform::GraphTopic;

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};
constexpr const char* outputKey = "default.audio.sink";

// The node an event is about: as it is now, or for a removal as it was.
const GraphNode* eventNode(const GraphEvent& event) {
    if (event.change == GraphChange::removed) return event.before ? &*event.before : nullptr;
    return event.snapshot ? event.snapshot->node(event.id) : nullptr;
}

// The main queue of every observer made without an executor. Made on first use, on the main
// thread, and never destroyed: subscriptions of observers that outlive main's objects (statics,
// a late quit) still post to it, and a queue destroyed from one of its own tasks would take the
// running task's receiver with it.
base::Executor& sharedMainQueue() {
    static auto* queue = new base::MainQueue();
    return *queue;
}

std::string fourCC(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return text;
}

}  // namespace

// Everything the subscriptions' handlers touch. They run on the executor, like construction and
// stop(), so `stopped` needs no lock: a handler already posted when stop() ran finds it set.
struct AudioPropertyObserver::State {
    std::function<void()> block;
    std::uint32_t object = 0;
    std::uint32_t selector = 0;
    // The watched node: its serial (the object id) and the global id it had when watching began.
    std::uint32_t globalID = platform::noGraphID;
    // 'pdv#': the links into the stream, so that a removal (which no longer shows the link) can
    // be told apart from the removal of some other link.
    std::set<std::uint32_t> links;
    // 'sOut': default.audio.sink of subject 0 as last seen, so that entries of other subjects
    // under that key, and writes of the same value, are no change.
    std::optional<std::string> defaultOutput;
    bool stopped = false;
    std::vector<platform::GraphSubscription> subscriptions;

    bool isWatched(const GraphNode& node) const {
        return static_cast<std::uint32_t>(node.serial) == object;
    }

    // Whether the event changes the watched property.
    bool fires(const GraphEvent& event) {
        const bool system = object == audioSystemObject;
        switch (selector) {
        case audioSelector::devices: {
            if (!system || event.topic != GraphTopic::nodes) return false;
            if (event.change != GraphChange::added && event.change != GraphChange::removed)
                return false;
            const auto* node = eventNode(event);
            // A removal whose node is unknown may have been a source.
            return node == nullptr || isAudioSourceNode(*node);
        }
        case audioSelector::defaultInput:
            // The configured default too: WirePlumber does not send every move of the default
            // it makes itself, but a program choosing a default writes the configured one, and
            // whoever watches the default reads it afresh then.
            return system && event.topic == GraphTopic::defaults &&
                   (event.key == "default.audio.source" ||
                    event.key == "default.configured.audio.source");
        case audioSelector::defaultOutput: {
            if (!system) return false;
            if (event.topic == GraphTopic::connection) {
                // A daemon that comes back reports its default afresh, and what we made in the
                // old graph died with it; the loss alone changes nothing one could act on.
                defaultOutput = event.snapshot ? event.snapshot->defaultValue(outputKey)
                                               : std::nullopt;
                return event.change == GraphChange::restored;
            }
            if (event.topic != GraphTopic::defaults || event.key != outputKey) return false;
            auto now = event.snapshot ? event.snapshot->defaultValue(outputKey) : std::nullopt;
            if (now == defaultOutput) return false;
            defaultOutput = std::move(now);
            return true;
        }
        case audioSelector::serviceRestarted:
            return system && event.topic == GraphTopic::connection &&
                   event.change == GraphChange::restored;
        case audioSelector::processes: {
            if (!system || event.topic != GraphTopic::nodes) return false;
            const auto* node = eventNode(event);
            if (event.change == GraphChange::changed) {
                // Props that make a node a stream, or no longer one, change the list too.
                const bool stream = (node != nullptr && isAudioStreamNode(*node)) ||
                                    (event.before && isAudioStreamNode(*event.before));
                return node != nullptr && stream &&
                       (!event.before || event.before->props != node->props);
            }
            return node == nullptr || isAudioStreamNode(*node);
        }
        case audioSelector::sampleRate: {
            if (event.topic == GraphTopic::settings) return event.key == "clock.rate";
            if (event.topic != GraphTopic::nodes || event.change != GraphChange::changed)
                return false;
            const auto* node = eventNode(event);
            return node != nullptr && isWatched(*node) && event.before &&
                   event.before->prop("audio.rate") != node->prop("audio.rate");
        }
        case audioSelector::alive: {
            // A lost daemon takes every node out of the registry at once.
            if (event.topic == GraphTopic::connection) return event.change == GraphChange::lost;
            if (event.topic != GraphTopic::nodes || event.change != GraphChange::removed)
                return false;
            return event.before ? isWatched(*event.before) : event.id == globalID;
        }
        case audioSelector::runningSomewhere:
        case audioSelector::runningInput: {
            if (event.topic != GraphTopic::nodes) return false;
            const auto* node = eventNode(event);
            if (node == nullptr || !isWatched(*node)) return false;
            const bool wasRunning = event.change != GraphChange::added && event.before &&
                                    event.before->state == GraphNodeState::running;
            const bool isRunning =
                event.change != GraphChange::removed && node->state == GraphNodeState::running;
            if (selector == audioSelector::runningSomewhere) return wasRunning != isRunning;
            // 'piri' is the stream's state, any change of it.
            return event.change == GraphChange::changed && event.before &&
                   event.before->state != node->state;
        }
        case audioSelector::processDevices: {
            if (event.topic != GraphTopic::links) return false;
            if (event.change == GraphChange::removed) return links.erase(event.id) > 0;
            if (!event.snapshot) return false;
            const auto it = std::find_if(event.snapshot->links.begin(), event.snapshot->links.end(),
                                         [&](const auto& link) { return link.id == event.id; });
            if (it == event.snapshot->links.end() || it->inputNode != globalID) return false;
            // A link's state changes (negotiating, active) change no list.
            return links.insert(event.id).second;
        }
        default: return false;
        }
    }
};

AudioPropertyObserver::AudioPropertyObserver(platform::PipeWireGraph& graph, std::uint32_t object,
                                             AudioPropertyAddress addr, std::function<void()> block)
    : AudioPropertyObserver(graph, object, addr, std::move(block), sharedMainQueue()) {}

AudioPropertyObserver::AudioPropertyObserver(platform::PipeWireGraph& graph, std::uint32_t object,
                                             AudioPropertyAddress addr, std::function<void()> block,
                                             base::Executor& executor)
    : object(object), addr(addr), block(std::move(block)), m_state(std::make_shared<State>()) {
    watch(graph, executor);
}

void AudioPropertyObserver::watch(platform::PipeWireGraph& graph, base::Executor& executor) {
    auto& state = *m_state;
    state.block = block;
    state.object = object;
    state.selector = addr.selector;

    std::vector<GraphTopic> topics;
    const bool system = object == audioSystemObject;
    switch (addr.selector) {
    case audioSelector::devices:
    case audioSelector::processes:
        if (system) topics = {GraphTopic::nodes};
        break;
    case audioSelector::defaultInput:
        if (system) topics = {GraphTopic::defaults};
        break;
    case audioSelector::defaultOutput:
        if (system) {
            topics = {GraphTopic::defaults, GraphTopic::connection};
            state.defaultOutput = graph.snapshot()->defaultValue(outputKey);
        }
        break;
    case audioSelector::serviceRestarted:
        if (system) topics = {GraphTopic::connection};
        break;
    case audioSelector::sampleRate:
        if (!system) topics = {GraphTopic::nodes, GraphTopic::settings};
        break;
    case audioSelector::alive:
        if (!system) topics = {GraphTopic::nodes, GraphTopic::connection};
        break;
    case audioSelector::runningSomewhere:
    case audioSelector::runningInput:
        if (!system) topics = {GraphTopic::nodes};
        break;
    case audioSelector::processDevices:
        if (!system) topics = {GraphTopic::links};
        break;
    default: break;
    }
    if (!system && !topics.empty()) {
        // A node's property can only be watched while the node is there.
        const auto snapshot = graph.snapshot();
        const auto it = std::find_if(snapshot->nodes.begin(), snapshot->nodes.end(),
                                     [&](const GraphNode& node) { return state.isWatched(node); });
        if (it == snapshot->nodes.end()) {
            topics.clear();
        } else {
            state.globalID = it->id;
            for (const auto& link : snapshot->links) {
                if (link.inputNode == it->id) state.links.insert(link.id);
            }
        }
    }
    if (topics.empty()) {
        log.error("Beobachter für %{public}s an Objekt %u nicht möglich", fourCC(addr.selector),
                  object);
        return;
    }

    for (const auto topic : topics) {
        std::weak_ptr<State> weak = m_state;
        auto subscription = graph.subscribe(topic, executor, [weak](const GraphEvent& event) {
            const auto state = weak.lock();
            if (!state || state->stopped || !state->fires(event)) return;
            state->block();
        });
        if (!subscription) {
            log.error("Beobachter für %{public}s an Objekt %u nicht angemeldet",
                      fourCC(addr.selector), object);
            state.subscriptions.clear();
            return;
        }
        state.subscriptions.push_back(std::move(subscription));
    }
    m_active = true;
}

AudioPropertyObserver::~AudioPropertyObserver() {
    stop();
}

void AudioPropertyObserver::stop() {
    if (!m_active) return;
    m_active = false;
    m_state->stopped = true;
    m_state->subscriptions.clear();
}

}  // namespace tessora
