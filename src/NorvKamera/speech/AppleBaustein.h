#pragma once
// What the three system-engine blocks (recogniser, translator, voice) share: the state rules with
// the failure log line, the base stoppe, and their start task. A start task is a std::thread that
// holds the block only weakly and ends when the block's cancel token is cancelled (by stoppe or
// the block's destruction); with nachrangig it runs under SCHED_BATCH.
// Thread: any. setzeZustand and stoppe call onZustand after the lock, on the calling thread. The
// block is made by std::make_shared (the start task needs weak_from_this).

#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "NorvKamera/interpreter/Baustein.h"
#include "base/CancelToken.h"
#include "base/Log.h"

namespace tessora {

// Stufenbaustein is ErkennenBaustein, UebersetzenBaustein or VorlesenBaustein.
template <class Stufenbaustein>
class AppleBaustein : public Stufenbaustein,
                      public std::enable_shared_from_this<AppleBaustein<Stufenbaustein>> {
public:
    static constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

    ~AppleBaustein() override;

    // startet or bereit become gestoppt and the start task is cancelled; a final state stays.
    // Blocks that own more call this first, then release their own resources.
    void stoppe() override;

    // Cancelled by stoppe and on destruction; start tasks watch it.
    const base::CancelToken& abbruch() const { return m_abbruch; }

protected:
    AppleBaustein(std::string name, std::string kennung);

    // Applies the state rules (a final state stays, the state held is ignored); an applied
    // ausgefallen is logged at error level with name, kennung and reason. True when applied.
    virtual bool setzeZustand(const BausteinZustand& neu);

    // Runs `aufgabe` on the block's start-task thread named `threadName` (at most 15 bytes are
    // kept). The task gets the cancel token and must lock the block through weak_from_this()
    // whenever it touches it. With nachrangig the thread sets SCHED_BATCH on itself first. One
    // start task per block; a second call while one exists does nothing and answers false.
    bool starteAufgabe(std::string threadName,
                       std::function<void(const base::CancelToken&)> aufgabe);

    // Switches the calling thread to SCHED_BATCH (or back to SCHED_OTHER); needs no privileges.
    static void setzeThreadPrioritaet(bool nachrangig);

    // "On the main thread": a hop through base::MainQueue (the QCoreApplication must exist); the
    // task runs later, never inline.
    static void aufHauptthread(std::function<void()> aufgabe);

private:
    base::CancelToken m_abbruch;
    std::mutex m_aufgabeSperre;
    std::thread m_aufgabe;
};

}  // namespace tessora
