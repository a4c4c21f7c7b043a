/* The Tessora microphone inside the user's PipeWire daemon.
 *
 * Hosts the microphone plug-in's driver: it runs the driver's ring watch on the daemon's main
 * loop, and while the driver publishes its device it offers the Tessora application's ring as
 * an Audio/Source node named "3FE82EB7-ABF5-498D-A08F-932A025039DE" ("Tessora Mikrofon").
 * The driver's log lines go to the journal (or stderr), subsystem
 * "software.ombrelon.tessora.microphone", category "driver".
 *
 * Options:
 *   ring.name   the shared-memory ring to read; default the user's own (/qtz.tessora.mic-<uid>).
 *               Meant for tests, which always use rings of their own.
 *
 * Example configuration (~/.config/pipewire/pipewire.conf.d/50-tessora-microphone.conf):
 *   context.modules = [
 *       { name = libpipewire-module-tessora-microphone
 *         flags = [ ifexists nofail ] }
 *   ]
 */

#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "microphone-plugin/DeviceConstants.h"
#include "microphone-plugin/MicrophoneDriver.h"
#include "microphone-plugin/MicrophoneNode.h"

namespace tessora::microphone {
namespace {

constexpr const char* RING_NAME_KEY = "ring.name";

// The driver is one per process; so is this module.
std::atomic<bool> moduleLoaded{false};

// The watch timer on the daemon's main loop. The module stops it when it is unloaded; the
// driver, which owns the handle and lives on, then holds an inert one.
class LoopTimer final : public RepeatingTimer {
public:
    LoopTimer(pw_loop* loop, std::function<void()> tick, std::function<void()> afterTick)
        : m_loop(loop), m_tick(std::move(tick)), m_afterTick(std::move(afterTick)) {}
    ~LoopTimer() override { stop(); }

    int start(std::uint64_t intervalNs) {
        m_source = pw_loop_add_timer(m_loop, &LoopTimer::onTimeout, this);
        if (m_source == nullptr) return -errno;
        // A zero value would disarm the timer: 1 ns is "at once".
        timespec value{0, 1};
        timespec interval{time_t(intervalNs / 1'000'000'000ull),
                          long(intervalNs % 1'000'000'000ull)};
        return pw_loop_update_timer(m_loop, m_source, &value, &interval, false);
    }

    void stop() {
        if (m_source != nullptr) pw_loop_destroy_source(m_loop, m_source);
        m_source = nullptr;
    }

private:
    static void onTimeout(void* data, std::uint64_t /*expirations*/) noexcept {
        auto* timer = static_cast<LoopTimer*>(data);
        try {
            timer->m_tick();
            timer->m_afterTick();
        } catch (...) {
            // Out of memory in one run; the next second tries again.
        }
    }

    pw_loop* m_loop;
    spa_source* m_source = nullptr;
    std::function<void()> m_tick;
    std::function<void()> m_afterTick;
};

struct ModuleImpl {
    pw_impl_module* module = nullptr;
    spa_hook moduleListener{};
    pw_context* context = nullptr;
    pw_loop* mainLoop = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    DriverRef driver = nullptr;
    LoopTimer* timer = nullptr;  // owned by the driver
    std::unique_ptr<MicrophoneNode> node;
    int lastNodeError = 0;
};

// Published ⇔ a node exists.
void followPublished(ModuleImpl& impl) {
    const PropertyAddress deviceList{selector::deviceList};
    std::uint32_t size = 0;
    if (impl.driver->GetPropertyDataSize(impl.driver, object::plugIn, &deviceList, 0, nullptr,
                                         &size) != status::ok) {
        return;
    }
    if (size == 0) {
        impl.node.reset();
        return;
    }
    if (impl.node || impl.core == nullptr) return;
    int error = 0;
    impl.node = MicrophoneNode::create(impl.core, *impl.driver, error);
    if (!impl.node && error != impl.lastNodeError) {
        driverLog.error("PipeWire-Knoten nicht angelegt: %{public}s", spa_strerror(error));
    }
    impl.lastNodeError = impl.node ? 0 : error;
}

void destroyImpl(ModuleImpl* impl) {
    if (impl->timer != nullptr) impl->timer->stop();
    impl->node.reset();
    if (impl->core != nullptr) {
        spa_hook_remove(&impl->coreListener);
        pw_core_disconnect(impl->core);
    }
    if (impl->module != nullptr) spa_hook_remove(&impl->moduleListener);
    delete impl;
    moduleLoaded.store(false);
}

void onModuleDestroy(void* data) noexcept { destroyImpl(static_cast<ModuleImpl*>(data)); }

// A daemon that shuts down disconnects its cores before it unloads the modules; the node's
// stream goes with the core.
void onCoreDestroy(void* data) noexcept {
    auto* impl = static_cast<ModuleImpl*>(data);
    spa_hook_remove(&impl->coreListener);
    impl->core = nullptr;
    impl->node.reset();
}

const pw_proxy_events coreEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.destroy = &onCoreDestroy;
    return events;
}();

const pw_impl_module_events moduleEvents = [] {
    pw_impl_module_events events{};
    events.version = PW_VERSION_IMPL_MODULE_EVENTS;
    events.destroy = &onModuleDestroy;
    return events;
}();

std::string ringNameFrom(const char* args) {
    if (args == nullptr) return {};
    pw_properties* arguments = pw_properties_new_string(args);
    if (arguments == nullptr) return {};
    const char* name = pw_properties_get(arguments, RING_NAME_KEY);
    std::string ringName = name != nullptr ? name : "";
    pw_properties_free(arguments);
    return ringName;
}

int initialize(pw_impl_module* module, const char* args) {
    // Every way out before the end, a thrown one included, takes the half-built state down.
    std::unique_ptr<ModuleImpl, void (*)(ModuleImpl*)> guard(new ModuleImpl, &destroyImpl);
    ModuleImpl* impl = guard.get();
    impl->context = pw_impl_module_get_context(module);
    impl->mainLoop = pw_context_get_main_loop(impl->context);
    impl->core = pw_context_connect_self(impl->context, nullptr, 0);
    if (impl->core == nullptr) return -errno;
    pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(impl->core), &impl->coreListener,
                          &coreEvents, impl);

    DriverRef created = KameraMicrophone_Create(nullptr, uuid::plugInType);
    DriverRef driver = nullptr;
    if (created == nullptr ||
        created->QueryInterface(created, uuid::driverInterface, &driver) != status::ok) {
        return -ENOENT;
    }
    impl->driver = driver;

    int timerError = 0;
    MicrophoneHost host{
        .ringName = ringNameFrom(args),
        .startRepeatingTimer =
            [impl, &timerError](std::uint64_t intervalNs, std::function<void()> tick) {
                // The node's status follows every watch run.
                auto timer = std::make_unique<LoopTimer>(impl->mainLoop, std::move(tick), [impl] {
                    if (impl->node) impl->node->refresh();
                });
                timerError = timer->start(intervalNs);
                impl->timer = timer.get();
                return std::unique_ptr<RepeatingTimer>(std::move(timer));
            },
        .propertiesChanged =
            [impl](ObjectId object, std::span<const PropertyAddress> addresses) {
                if (object != object::plugIn) return;
                for (const PropertyAddress& address : addresses) {
                    if (address.selector == selector::deviceList ||
                        address.selector == selector::ownedObjects) {
                        followPublished(*impl);
                        return;
                    }
                }
            },
    };
    if (driver->Initialize(driver, std::move(host)) != status::ok) return -EIO;
    if (timerError < 0) return timerError;
    // Initialize may have published without telling us.
    followPublished(*impl);

    impl->module = module;
    pw_impl_module_add_listener(module, &impl->moduleListener, &moduleEvents, impl);
    const spa_dict_item items[] = {
        {PW_KEY_MODULE_DESCRIPTION, "Tessora Mikrofon: the application's ring as an audio source"},
        {PW_KEY_MODULE_USAGE, "( ring.name=<shared-memory name> )"},
    };
    const spa_dict info{0, 2, items};
    pw_impl_module_update_properties(module, &info);
    guard.release();  // the module's destroy event takes it down from now on
    return 0;
}

}  // namespace
}  // namespace tessora::microphone

extern "C" SPA_EXPORT int pipewire__module_init(pw_impl_module* module, const char* args) {
    using namespace tessora::microphone;
    if (moduleLoaded.exchange(true)) return -EEXIST;
    try {
        const int result = initialize(module, args);
        if (result < 0) moduleLoaded.store(false);
        return result;
    } catch (const std::bad_alloc&) {
        moduleLoaded.store(false);
        return -ENOMEM;
    } catch (...) {
        moduleLoaded.store(false);
        return -EIO;
    }
}
