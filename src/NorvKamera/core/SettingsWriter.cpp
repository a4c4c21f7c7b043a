#include "NorvKamera/core/SettingsWriter.h"

#include "NorvKamera/core/AppSettings.h"
#include "NorvKamera/core/SettingsStore.h"
#include "base/HandOff.h"
#include "base/SerialQueue.h"

namespace tessora {

SettingsWriter::SettingsWriter(SettingsStore& store)
    : m_store(store),
      m_waiting(std::make_unique<base::HandOff<AppSettings>>()),
      m_queue(std::make_unique<base::SerialQueue>("software.ombrelon.tessora.settings")) {}

// Stopping the queue runs the drain still posted, so the newest document is written.
SettingsWriter::~SettingsWriter() { m_queue->stop(); }

void SettingsWriter::submit(AppSettings settings) {
    m_waiting->put(std::move(settings));
    if (!m_drainPosted.exchange(true)) m_queue->post([this] { drain(); });
}

void SettingsWriter::flush() {
    // Behind every drain posted so far; what came after them is written here.
    m_queue->sync([this] { drain(); });
}

void SettingsWriter::drain() {
    // Cleared before taking: a document put after the take posts a drain of its own.
    m_drainPosted = false;
    if (auto settings = m_waiting->take()) {
        // save() logs a failure itself; the next submit tries again.
        (void)m_store.save(*settings);
    }
}

}  // namespace tessora
