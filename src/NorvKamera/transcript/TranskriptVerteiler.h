#pragma once
// The transcript distributor: attaches an interpreter direction to the running transcript by
// setting its sentence callback and, with translations, its translation callback.
// Interface until the transcript subsystem arrives; the controller hands one to every new
// interpreter, which attaches its directions before starting them.
// Thread: anschliessen on the main thread, before the direction starts.

#include <memory>
#include <string>

namespace tessora {

class ZudadavizerKanal;

class TranskriptVerteiler {
public:
    virtual ~TranskriptVerteiler() = default;

    // `sprecher` is "ich" (the speaking direction) or "andere" (the hearing direction).
    virtual void anschliessen(ZudadavizerKanal& kanal, const std::string& sprecher,
                              bool mitUebersetzungen) = 0;
};

}  // namespace tessora
