#pragma once
// A recogniser that keeps what it is fed and delivers the results the test hands it.
// Thread: fuettere on the feeder, liefere on the test's thread; the fed record under sperre.

#include <cstdint>
#include <mutex>
#include <vector>

#include "NorvKamera/interpreter/ErkennenBaustein.h"
#include "SkriptBaustein.h"

namespace tessora::test {

class SkriptErkenner final : public SkriptBaustein<ErkennenBaustein> {
public:
    using SkriptBaustein::SkriptBaustein;

    struct Block {
        std::int64_t anzahl = 0;
        double hostZeit = 0;
    };

    void fuettere(const float* proben, std::int64_t anzahl, double hostZeit) override {
        std::lock_guard lock(sperre);
        m_bloecke.push_back({anzahl, hostZeit});
        m_proben.insert(m_proben.end(), proben, proben + anzahl);
    }

    void liefere(const Erkennung& erkennung) { meldeErkennung(erkennung); }

    std::vector<Block> bloecke() const {
        std::lock_guard lock(sperre);
        return m_bloecke;
    }
    std::vector<float> proben() const {
        std::lock_guard lock(sperre);
        return m_proben;
    }

private:
    mutable std::mutex sperre;
    std::vector<Block> m_bloecke;
    std::vector<float> m_proben;
};

}  // namespace tessora::test
