/*
 * Gives the engine blocks one background start thread, one cancel token and the state changes
 * around them. starteAufgabe passes the thread a copy of the token; stoppe and the destructor
 * cancel it, and the destructor then collects the thread. The mutex guards the thread handle
 * alone, so it is not held while the task runs or is waited for.
 */
#include "NorvKamera/speech/AppleBaustein.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

#include "NorvKamera/interpreter/ErkennenBaustein.h"
#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "NorvKamera/interpreter/VorlesenBaustein.h"
#include "base/MainQueue.h"

namespace tessora {

namespace {

// Made on first use; it attaches itself to the application's thread, wherever that use is.
base::MainQueue& hauptWarteschlange() {
    // Left undeleted, so no static destructor takes the queue away from a thread that still posts
    // at process exit.
    static auto* queue = new base::MainQueue();
    return *queue;
}

}  // namespace

template <class Stufenbaustein>
AppleBaustein<Stufenbaustein>::AppleBaustein(std::string name, std::string kennung)
    : Stufenbaustein(std::move(name), std::move(kennung)) {}

template <class Stufenbaustein>
AppleBaustein<Stufenbaustein>::~AppleBaustein() {
    m_abbruch.cancel();
    std::thread aufgabe;
    {
        const std::lock_guard lock(m_aufgabeSperre);
        aufgabe = std::move(m_aufgabe);
    }
    if (!aufgabe.joinable()) return;
    // The task may have dropped the last reference itself; it cannot wait for its own end.
    if (aufgabe.get_id() == std::this_thread::get_id()) {
        aufgabe.detach();
    } else {
        aufgabe.join();
    }
}

template <class Stufenbaustein>
bool AppleBaustein<Stufenbaustein>::setzeZustand(const BausteinZustand& neu) {
    if (!this->wechsle(neu)) return false;
    if (neu.fall == BausteinZustand::Fall::ausgefallen) {
        log.error("%{public}s (%{public}s): ausgefallen: %{public}s", this->name(),
                  this->kennung(), neu.grund);
    }
    return true;
}

template <class Stufenbaustein>
void AppleBaustein<Stufenbaustein>::stoppe() {
    // State first: a task that fails because of the cancel then finds gestoppt, which is final,
    // and its ausgefallen is refused.
    this->wechsle(BausteinZustand::gestoppt());
    m_abbruch.cancel();
}

template <class Stufenbaustein>
bool AppleBaustein<Stufenbaustein>::starteAufgabe(
    std::string threadName, std::function<void(const base::CancelToken&)> aufgabe) {
    const std::lock_guard lock(m_aufgabeSperre);
    // A finished but unjoined thread is still joinable, so a block starts a task at most once.
    if (m_aufgabe.joinable()) return false;
    // Linux allows 16 bytes with the closing NUL and rejects a longer name outright instead of
    // cutting it.
    if (threadName.size() > 15) threadName.resize(15);
    const bool nachrangig = this->nachrangig();
    m_aufgabe = std::thread([abbruch = m_abbruch, aufgabe = std::move(aufgabe),
                             threadName = std::move(threadName), nachrangig] {
        ::pthread_setname_np(::pthread_self(), threadName.c_str());
        if (nachrangig) setzeThreadPrioritaet(true);
        if (!abbruch.isCancelled()) aufgabe(abbruch);
    });
    return true;
}

template <class Stufenbaustein>
void AppleBaustein<Stufenbaustein>::setzeThreadPrioritaet(bool nachrangig) {
    sched_param parameter{};
    parameter.sched_priority = 0;
    ::pthread_setschedparam(::pthread_self(), nachrangig ? SCHED_BATCH : SCHED_OTHER, &parameter);
}

template <class Stufenbaustein>
void AppleBaustein<Stufenbaustein>::aufHauptthread(std::function<void()> aufgabe) {
    hauptWarteschlange().post(std::move(aufgabe));
}

// The template bodies live in this .cpp, so a further stage class needs its own line here or it
// will not link.
template class AppleBaustein<ErkennenBaustein>;
template class AppleBaustein<UebersetzenBaustein>;
template class AppleBaustein<VorlesenBaustein>;

}  // namespace tessora
