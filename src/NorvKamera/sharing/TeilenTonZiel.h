#pragma once
// What the listener needs of its sound target: the ring it writes the shared voice into (48 kHz
// mono) and the look-ahead of the lowering. The listen-in playback is the real one; tests and
// the probe bring a plain ring. Thread: ring() from the listener's queue (the producer side);
// setzeVorab from any thread, it stores one value the render thread reads.

namespace tessora {

class TonRing;

class TeilenTonZiel {
public:
    virtual ~TeilenTonZiel() = default;

    virtual TonRing& ring() = 0;
    // Until this host time (monotonic seconds) the original is lowered in advance; 0 cancels.
    virtual void setzeVorab(double hostZeit) = 0;
};

}  // namespace tessora
