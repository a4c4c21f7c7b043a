#include "NorvUpdateKit/UpdateTermination.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdint>
#include <utility>
#include <vector>

namespace tessora::update {
namespace {

struct OpenModal {
    std::uint64_t id;
    std::function<void(int)> end;
};

// Main thread only, like the windows they stand for.
std::vector<OpenModal>& openModals() {
    static std::vector<OpenModal> modals;
    return modals;
}

std::function<void(int)>& closeAppModals() {
    static std::function<void(int)> close;
    return close;
}

}  // namespace

std::shared_ptr<void> registerUpdateModal(std::function<void(int returnCode)> end) {
    static std::uint64_t nextId = 1;
    const std::uint64_t id = nextId++;
    openModals().push_back({id, std::move(end)});
    return std::shared_ptr<void>(nullptr, [id](void*) {
        auto& modals = openModals();
        std::erase_if(modals, [id](const OpenModal& modal) { return modal.id == id; });
    });
}

void setCloseAppModals(std::function<void(int returnCode)> close) {
    closeAppModals() = std::move(close);
}

void endSheetsAndModals() {
    // Innermost (last opened) first; an end may unregister itself or open nothing new, so the
    // list is taken as it stands now.
    std::vector<OpenModal> modals = openModals();
    for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
        if (it->end) it->end(abortedModalResponse);
    }
    if (closeAppModals()) closeAppModals()(abortedModalResponse);
}

void scheduleTermination(std::function<void()> terminate) {
    if (!terminate) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(terminate), Qt::QueuedConnection);
}

}  // namespace tessora::update
