/*
 * Bridges a callback to a coroutine: show copies the alert into a Frage, passes it on with a
 * callback, and waits until that callback has stored a button index. Callback and coroutine share
 * one Answer on the heap, so either side may come first and the callback does not depend on the
 * coroutine's frame still existing.
 */
#include "NorvKamera/core/UpdateAlertsAdapter.h"

#include <coroutine>
#include <optional>
#include <utility>

#include "NorvKamera/core/Alerts.h"
#include "NorvUpdateKit/UpdateTermination.h"

namespace tessora {
namespace {

// The answer of one question, whenever it comes; the question may answer before the wait.
struct Answer {
    std::optional<int> knopf;
    // Empty until the coroutine has really suspended; the callback resumes nothing while it is.
    std::coroutine_handle<> waiting;
};

struct AnswerAwaiter {
    std::shared_ptr<Answer> answer;

    // If the callback already ran inside frage(), the coroutine must not suspend, as nobody would
    // resume it afterwards.
    bool await_ready() const noexcept { return answer->knopf.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { answer->waiting = waiting; }
    int await_resume() const noexcept { return *answer->knopf; }
};

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

UpdateAlertsAdapter::UpdateAlertsAdapter(std::shared_ptr<Alerts> alerts)
    : m_alerts(std::move(alerts)) {}

QCoro::Task<int> UpdateAlertsAdapter::show(Alert alert) {
    if (!m_alerts) co_return update::abortedModalResponse;
    Alerts::Frage frage;
    frage.nachricht = fromUtf8(alert.message);
    frage.info = fromUtf8(alert.informativeText);
    for (const std::string& button : alert.buttons) frage.knoepfe.append(fromUtf8(button));
    if (alert.accessory) {
        Alerts::Zusatz zusatz{.quelle = QUrl(fromUtf8(alert.accessory->qmlUrl))};
        for (const auto& [name, value] : alert.accessory->properties) {
            zusatz.eigenschaften.insert(fromUtf8(name), fromUtf8(value));
        }
        frage.zusatz = std::move(zusatz);
    }
    auto answer = std::make_shared<Answer>();
    m_alerts->frage(std::move(frage), [answer](Alerts::Antwort antwort) {
        // The first answer counts; a repeated call must neither change the result nor resume
        // again.
        if (answer->knopf) return;
        answer->knopf = antwort.knopf >= 0 ? antwort.knopf : update::abortedModalResponse;
        // Cleared before resuming, because resume() runs the rest of show inside this callback.
        if (const auto waiting = std::exchange(answer->waiting, {})) waiting.resume();
    });
    // Named: gcc 12 destroys an aggregate built inside the co_await operand twice.
    AnswerAwaiter awaiter{answer};
    co_return co_await awaiter;
}

}  // namespace tessora
