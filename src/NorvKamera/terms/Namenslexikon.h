#pragma once
// The application's one name lexicon, which keeps the known names current by checking for
// updates from time to time while an interpreter runs; the controller holds the shared instance.
// This is the least layer until the terms subsystem arrives: there is nothing to update, so a
// check does nothing.
// Thread: main.

namespace tessora {

class Namenslexikon {
public:
    static Namenslexikon& geteilt();

    // true while an interpreter runs: checks when a check is due; false does nothing.
    void pruefeWennFaellig(bool laeuft);
};

}  // namespace tessora
