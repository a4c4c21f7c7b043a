#pragma once
// How much silence to queue before a sentence's first sound so that a minimum of audio lies
// ahead of it: asked for every piece, it answers only for the first piece of each sentence.
// An interpreter direction's placement and the sharing listener each hold one.
// Thread: a plain value used by one owner at a time; no lock. Nothing fails.

#include <cstdint>
#include <optional>

namespace tessora {

class StimmVorlauf {
public:
    // A negative number of seconds counts as 0.
    StimmVorlauf(double sekunden, double rate);

    // Silent samples to queue before sentence `satz` when `schon` samples wait unplayed (a
    // negative count counts as 0); none when this sentence already had its lead-in.
    std::optional<std::int64_t> vorlauf(std::int64_t satz, std::int64_t schon);

    double sekunden() const { return m_sekunden; }
    double rate() const { return m_rate; }
    std::optional<std::int64_t> letzterSatz() const { return m_letzterSatz; }

private:
    double m_sekunden;
    double m_rate;
    std::optional<std::int64_t> m_letzterSatz;
};

}  // namespace tessora
