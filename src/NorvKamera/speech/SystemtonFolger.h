#pragma once
// Follows the meeting programs' processes for one SystemtonQuelle and creates, recreates or
// stops its tap as they come and go.
// Interface until the audio-routing subsystem arrives; the interpreter creates its follower
// through a factory.
// Thread: starte and stoppe on the main thread; the work runs on the follower's own queue.
// stoppe is safe to call twice.

namespace tessora {

class SystemtonFolger {
public:
    virtual ~SystemtonFolger() = default;

    // Evaluates the process list (and the capture permission) in the background and taps.
    virtual void starte() = 0;
    // Ends following and stops the tap.
    virtual void stoppe() = 0;
};

}  // namespace tessora
