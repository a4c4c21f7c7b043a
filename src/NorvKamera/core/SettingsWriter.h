#pragma once
// Saves the settings document off the main thread: submit() keeps only the newest document and
// one drain on the queue "software.ombrelon.tessora.settings" hands it to SettingsStore::save,
// which logs a failed save. flush() waits until the newest submitted document is written; the
// destructor writes what is still waiting. Thread: submit and flush from any thread but the
// writer's; owns its queue, borrows the store (whose saves it owns after load).

#include <atomic>
#include <memory>

namespace tessora {

class SettingsStore;
struct AppSettings;

namespace base {
class SerialQueue;
template <class T>
class HandOff;
}  // namespace base

class SettingsWriter {
public:
    explicit SettingsWriter(SettingsStore& store);
    ~SettingsWriter();

    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Replaces a document not yet written.
    void submit(AppSettings settings);
    void flush();

private:
    // On the queue.
    void drain();

    SettingsStore& m_store;
    std::unique_ptr<base::HandOff<AppSettings>> m_waiting;
    std::atomic<bool> m_drainPosted{false};
    std::unique_ptr<base::SerialQueue> m_queue;  // last: stopped first, while the rest is alive
};

}  // namespace tessora
