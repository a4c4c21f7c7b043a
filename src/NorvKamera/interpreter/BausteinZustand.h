#pragma once
// The state of a building block: starting (the first state), ready, stopped by its owner, or
// failed with a German reason. gestoppt and ausgefallen are final.
// Thread: any; a plain value.

#include <string>

namespace tessora {

struct BausteinZustand {
    enum class Fall { startet, bereit, gestoppt, ausgefallen };

    Fall fall = Fall::startet;
    std::string grund;  // only for ausgefallen

    static BausteinZustand startet() { return {Fall::startet, {}}; }
    static BausteinZustand bereit() { return {Fall::bereit, {}}; }
    static BausteinZustand gestoppt() { return {Fall::gestoppt, {}}; }
    static BausteinZustand ausgefallen(std::string grund) {
        return {Fall::ausgefallen, std::move(grund)};
    }

    bool istFinal() const { return fall == Fall::gestoppt || fall == Fall::ausgefallen; }

    // Same case and, for ausgefallen, the same reason.
    friend bool operator==(const BausteinZustand& a, const BausteinZustand& b) {
        return a.fall == b.fall && (a.fall != Fall::ausgefallen || a.grund == b.grund);
    }

    // Whether a block in `von` may change to `nach`: out of startet to any other state, out of
    // bereit to a final one, never out of a final state.
    static bool erlaubt(const BausteinZustand& von, const BausteinZustand& nach);
};

}  // namespace tessora
