#pragma once
// Ending the kit's open windows before the application quits after a download, and asking the
// application to quit outside any modal wait. Thread: main.

#include <functional>
#include <memory>

namespace tessora::update {

// The return code of a modal run that was aborted.
inline constexpr int abortedModalResponse = -1001;

// An open kit window registers how to end it; dropping the handle unregisters it.
[[nodiscard]] std::shared_ptr<void> registerUpdateModal(std::function<void(int returnCode)> end);

// The application's own modals (its alerts), ended after the kit's windows; set once by the app.
void setCloseAppModals(std::function<void(int returnCode)> close);

// Ends every registered kit window, the last opened first, with abortedModalResponse, then the
// application's modals.
void endSheetsAndModals();

// Queues `terminate` on the main queue, to run once the current modal waits have unwound.
void scheduleTermination(std::function<void()> terminate);

}  // namespace tessora::update
