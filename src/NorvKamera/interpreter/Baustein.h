#pragma once
// A building block: the engine serving one stage of a direction, held by std::shared_ptr and told
// apart by its address, never by its name. The candidate switch creates, starts, watches and
// replaces blocks; the direction feeds them. This base keeps what every block shares and the
// state rules: a block begins in startet, may go from startet to any other state and from bereit
// to a final one; other changes are ignored and reported to nobody; onZustand runs after the
// change, outside the lock, on the thread that caused it.
// Thread: any; properties read under the block's own lock. starte() fails with a
// ZudadavizerFehler whose description becomes the reason text. A block that was stopped must not
// start anything when starte() is called after all (a switch may stop a block that is about to
// be started).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "NorvKamera/interpreter/BausteinZustand.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "base/Expected.h"

namespace tessora {

class Baustein {
public:
    using ZustandsMeldung = std::function<void(const BausteinZustand&)>;

    virtual ~Baustein() = default;
    Baustein(const Baustein&) = delete;
    Baustein& operator=(const Baustein&) = delete;

    // The name under which the switch lists it as a candidate.
    const std::string& name() const { return m_name; }
    Stufe stufe() const { return m_stufe; }
    BausteinZustand zustand() const;
    // What logs, statistics and reports show; may change while the block starts. Blocks that
    // learn it from elsewhere (a helper's greeting) override it.
    virtual std::string kennung() const;

    ZustandsMeldung onZustand() const;
    void setOnZustand(ZustandsMeldung meldung);

    // Subordinate mode, for a comparison engine: lower priority, queued work may be dropped.
    // May change while the block runs; blocks that act on it override and call this one.
    bool nachrangig() const { return m_nachrangig.load(std::memory_order_acquire); }
    virtual void setNachrangig(bool nachrangig);

    // Success leaves the block startet (or already bereit); later changes come via onZustand.
    virtual base::Expected<void, ZudadavizerFehler> starte() = 0;
    // startet or bereit become gestoppt; a failed block stays ausgefallen; a second call does
    // nothing.
    virtual void stoppe() = 0;

protected:
    Baustein(std::string name, Stufe stufe, std::string kennung);

    // Applies the state rules; true when the state changed (and onZustand was called).
    bool wechsle(const BausteinZustand& neu);
    void setzeKennung(std::string kennung);

private:
    const std::string m_name;
    const Stufe m_stufe;
    std::atomic<bool> m_nachrangig{false};

    mutable std::mutex sperre;
    BausteinZustand m_zustand;
    std::string m_kennung;
    ZustandsMeldung m_onZustand;
};

}  // namespace tessora
