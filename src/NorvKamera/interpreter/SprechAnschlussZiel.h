#pragma once
// Where the interpreter hands its speaking connection: the microphone pipeline. Setting it runs
// the pipeline's change handler, which passes the connection to the running renderer (the
// user's voice then goes into the speaking direction's input ring and the translated voice is
// mixed into the virtual microphone) and re-evaluates capture.
// The microphone pipeline implements it; the interpreter sees only this, and its tests pass
// fakes. Thread: main.

#include <memory>

namespace tessora {

class SprechAnschluss;

class SprechAnschlussZiel {
public:
    virtual ~SprechAnschlussZiel() = default;

    virtual std::shared_ptr<SprechAnschluss> zudadavizer() const = 0;
    // None disconnects.
    virtual void setZudadavizer(std::shared_ptr<SprechAnschluss> anschluss) = 0;
};

}  // namespace tessora
