#pragma once
// A recognition block: fed 16 kHz mono float samples with the host-clock time they were taken,
// it delivers partial and final results through onErkennung.
// Thread: fuettere only on the direction's feeder thread, one call at a time; results on any
// thread. Feeding never fails.

#include <cstdint>
#include <functional>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/Erkennung.h"

namespace tessora {

class ErkennenBaustein : public Baustein {
public:
    using ErkennungsMeldung = std::function<void(const Erkennung&)>;

    ErkennungsMeldung onErkennung() const;
    void setOnErkennung(ErkennungsMeldung meldung);

    virtual void fuettere(const float* proben, std::int64_t anzahl, double hostZeit) = 0;

protected:
    ErkennenBaustein(std::string name, std::string kennung)
        : Baustein(std::move(name), Stufe::erkennen, std::move(kennung)) {}

    // Hands a result to onErkennung, outside the block's locks.
    void meldeErkennung(const Erkennung& erkennung) const;

private:
    mutable std::mutex sperre;
    ErkennungsMeldung m_onErkennung;
};

}  // namespace tessora
