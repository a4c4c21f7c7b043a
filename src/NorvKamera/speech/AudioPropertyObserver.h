#pragma once
// One watched audio property: a handler that runs on its executor (the main queue unless given)
// whenever the graph shows the property changed. `active` says whether the subscription could be
// made (not for an unknown selector, a node that is not in the graph, or a graph that refuses);
// stop() ends it once, after which the handler never runs again. The destructor stops.
// Thread: construction and stop on the executor's thread; the handler runs there as posted work.

#include <cstdint>
#include <functional>
#include <memory>

namespace tessora::base {
class Executor;
}
namespace tessora::platform {
class PipeWireGraph;
}

namespace tessora {

struct AudioPropertyAddress {
    std::uint32_t selector = 0;
    // 'glob', 'inpt' or 'outp'; PipeWire has no scopes, it is kept for the log.
    std::uint32_t scope = 0x676c6f62;  // 'glob'
    std::uint32_t element = 0;
};

class AudioPropertyObserver final {
public:
    // object: audioSystemObject or a node's id (its serial); see AudioDevices.h for selectors.
    AudioPropertyObserver(platform::PipeWireGraph& graph, std::uint32_t object,
                          AudioPropertyAddress addr, std::function<void()> block);
    AudioPropertyObserver(platform::PipeWireGraph& graph, std::uint32_t object,
                          AudioPropertyAddress addr, std::function<void()> block,
                          base::Executor& executor);
    ~AudioPropertyObserver();
    AudioPropertyObserver(const AudioPropertyObserver&) = delete;
    AudioPropertyObserver& operator=(const AudioPropertyObserver&) = delete;

    const std::uint32_t object;
    const AudioPropertyAddress addr;
    const std::function<void()> block;
    bool active() const { return m_active; }

    void stop();

private:
    void watch(platform::PipeWireGraph& graph, base::Executor& executor);

    struct State;
    std::shared_ptr<State> m_state;
    bool m_active = false;
};

}  // namespace tessora
