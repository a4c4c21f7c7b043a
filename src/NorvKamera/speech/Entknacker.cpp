/*
 * Finds clicks, abrupt breaks and sudden onsets in a recording and softens two of these kinds by
 * scaling samples, never by moving or inserting any. entknacke hands the untouched input to
 * findeEreignisse, which resamples it to 24 kHz through neuAbtasten, measures every millisecond
 * and returns classified events sorted by time. Their times are in milliseconds, so entknacke
 * converts them back to positions at the caller's rate. Repairs run in that order on one working
 * copy, so a later one measures and scales what earlier ones left. Optional fades at both ends
 * come last.
 */
#include "NorvKamera/speech/Entknacker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>

namespace tessora {

namespace {

constexpr double analyseRate = 24000;
constexpr std::int64_t frame = 24;         // 1 ms at the analysis rate
constexpr std::int64_t padding = 720;      // 30 ms of zeros at each end
constexpr std::int64_t fewest = 960;       // 40 ms: anything shorter is not analysed
constexpr std::int64_t polyphaseLimit = 1000;
constexpr double kaiserBeta = 5;

// A rate as the integer the resampler works with. Rates that are not finite or reach 2^31 are
// refused like rates below 1: their products with the ratio terms would overflow.
std::optional<std::int64_t> wholeRate(double rate) {
    const double whole = std::round(rate);
    if (!std::isfinite(whole) || whole < 1 || whole >= 2147483648.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// Drops to single precision while keeping the double type, so resampled values carry float
// rounding.
double roundedToFloat(double value) { return static_cast<double>(static_cast<float>(value)); }

// Power series of the modified Bessel function I0: each term is the previous one times (x / 2k)²,
// until a term no longer matters to the sum.
double besselI0(double x) {
    const double half = x / 2;
    double sum = 1;
    double term = 1;
    for (int k = 1;; ++k) {
        const double factor = half / k;
        term *= factor * factor;
        sum += term;
        if (term < 1e-17 * sum) return sum;
    }
}

double sinc(double x) {
    if (x == 0) return 1;
    const double y = std::numbers::pi * x;
    return std::sin(y) / y;
}

// The low-pass of the polyphase path: 2·half + 1 Kaiser-windowed sinc taps at cut-off 1/M,
// normalised to unity gain, scaled by up and preceded by `pad` zeros.
std::vector<double> polyphaseTaps(std::int64_t up, std::int64_t m, std::int64_t half,
                                  std::int64_t pad) {
    const std::int64_t length = 2 * half + 1;
    std::vector<double> taps(static_cast<std::size_t>(pad + length), 0.0);
    double* const filter = taps.data() + pad;
    const double i0Beta = besselI0(kaiserBeta);
    double sum = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        // r runs from -1 to 1 across the taps, so the window is 1 in the middle and 1 / I0(5) at
        // both ends.
        const double r = 2.0 * double(i) / double(2 * half) - 1;
        const double window = besselI0(kaiserBeta * std::sqrt(1 - r * r)) / i0Beta;
        filter[i] = (1.0 / double(m)) * sinc(double(i - half) / double(m)) * window;
        sum += filter[i];
    }
    // An output meets just every up-th tap, about 1 / up of their sum; the factor up restores the
    // level.
    for (std::int64_t i = 0; i < length; ++i) filter[i] = filter[i] / sum * double(up);
    return taps;
}

// `to` is exclusive and must lie above `from`, or the mean divides by zero.
double rms(const std::vector<double>& x, std::int64_t from, std::int64_t to) {
    double square = 0;
    for (std::int64_t i = from; i < to; ++i) square += x[std::size_t(i)] * x[std::size_t(i)];
    return std::sqrt(square / double(to - from));
}

// RMS with a floor, as the repair measures its levels.
double repairRms(const std::vector<double>& x, std::int64_t from, std::int64_t to) {
    double square = 0;
    for (std::int64_t i = from; i < to; ++i) square += x[std::size_t(i)] * x[std::size_t(i)];
    return std::sqrt(square / double(to - from) + 1e-12);
}

// Takes a copy because sorting reorders it. The list must not be empty; for an even count, such as
// the ten frames used here, the two middle values are averaged.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

double peakOf(std::span<const double> x) {
    double peak = 0;
    for (const double v : x) peak = std::max(peak, std::abs(v));
    return peak;
}

// Level relative to the recording's peak: a tenth of it gives about -20 dB. The small terms keep
// an all-zero recording from dividing by zero, and silence comes out as -180 dB.
double levelDb(double rmsValue, double peak) {
    return 20 * std::log10(rmsValue / (peak + 1e-9) + 1e-9);
}

// Unlike in rms, the end index is inclusive, here and in slice.
double maxOf(const std::vector<double>& v, std::int64_t from, std::int64_t last) {
    double best = v[std::size_t(from)];
    for (std::int64_t i = from + 1; i <= last; ++i) best = std::max(best, v[std::size_t(i)]);
    return best;
}

std::vector<double> slice(const std::vector<double>& v, std::int64_t from, std::int64_t last) {
    return {v.begin() + from, v.begin() + last + 1};
}

}  // namespace

std::string_view Entknacker::rohwert(Art art) {
    switch (art) {
        case Art::impuls: return "impuls";
        case Art::abriss: return "abriss";
        case Art::plosiv: return "plosiv";
        case Art::einsatz: return "einsatz";
        case Art::hart: return "hart";
    }
    return "impuls";
}

std::vector<double> Entknacker::neuAbtasten(std::span<const float> samples, double vonRate,
                                            double zuRate) {
    const std::optional<std::int64_t> from = wholeRate(vonRate);
    const std::optional<std::int64_t> to = wholeRate(zuRate);
    if (!from || !to || samples.empty()) return {};
    // The reduced ratio decides the path: 44100 to 24000 Hz has the divisor 300, hence up 80 and
    // down 147.
    const std::int64_t g = std::gcd(*from, *to);
    const std::int64_t up = *to / g;
    const std::int64_t down = *from / g;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (up == 1 && down == 1) return {samples.begin(), samples.end()};

    // ceil(count × up / down) without forming count × up
    const std::int64_t outCount =
        (count / down) * up + ((count % down) * up + down - 1) / down;
    std::vector<double> out(static_cast<std::size_t>(outCount));

    // The filter has 20 × max(up, down) + 1 taps, which gets out of hand for rates with hardly a
    // common divisor: 22051 to 24000 Hz would need 480001. Such ratios are interpolated linearly
    // below.
    if (std::max(up, down) <= polyphaseLimit) {
        const std::int64_t m = std::max(up, down);
        const std::int64_t half = 10 * m;
        // Makes half + pad a multiple of down, so that skipping whole outputs removes the filter's
        // delay exactly and output 0 is centred on input 0. For up 160 and down 147, half is 1600,
        // pad 17 and skip 1617 / 147 = 11.
        const std::int64_t pad = down - half % down;
        const std::vector<double> taps = polyphaseTaps(up, m, half, pad);
        const auto tapCount = static_cast<std::int64_t>(taps.size());
        const std::int64_t skip = (half + pad) / down;
        // Only the inputs whose tap lies inside the filter contribute: about tapCount / up.
        for (std::int64_t j = 0; j < outCount; ++j) {
            const std::int64_t p = down * (skip + j);
            const std::int64_t lowest = p - tapCount + 1;
            // Rounded up, so that p - up × l stays below tapCount. Inputs before the start or past
            // the end do not exist and count as zeros.
            const std::int64_t first = lowest <= 0 ? 0 : (lowest + up - 1) / up;
            const std::int64_t last = std::min(p / up, count - 1);
            double sum = 0;
            for (std::int64_t l = first; l <= last; ++l) {
                sum += double(samples[std::size_t(l)]) * taps[std::size_t(p - up * l)];
            }
            out[std::size_t(j)] = roundedToFloat(sum);
        }
        return out;
    }

    // Output j lies at input position j × down / up, split exactly into whole and fraction.
    for (std::int64_t j = 0; j < outCount; ++j) {
        // Splitting j by up avoids forming j × down. With up 24000 and down 22051, output 24001
        // lies at 22051 + 22051 / 24000.
        const std::int64_t scaled = (j % up) * down;
        const std::int64_t whole = (j / up) * down + scaled / up;
        const double fraction = double(scaled % up) / double(up);
        const std::int64_t i0 = std::min(whole, count - 1);
        // The last input has no successor and is held instead.
        const std::int64_t i1 = std::min(whole + 1, count - 1);
        const double x0 = samples[std::size_t(i0)];
        const double x1 = samples[std::size_t(i1)];
        out[std::size_t(j)] = roundedToFloat(x0 + (x1 - x0) * fraction);
    }
    return out;
}

std::vector<Entknacker::Ereignis> Entknacker::findeEreignisse(std::span<const float> samples,
                                                               double rate, double sprungDb,
                                                               double abrissDb) {
    // One fixed analysis rate makes a frame 1 ms and lets the thresholds mean the same for every
    // input rate. A refused rate yields an empty signal and so no events.
    const std::vector<double> signal = neuAbtasten(samples, rate, analyseRate);
    if (static_cast<std::int64_t>(signal.size()) < fewest) return {};
    const double peak = peakOf(signal);

    // The silence gives the windows below room at both ends and lets a recording that starts or
    // stops loud show up as a jump. It shifts everything by 30 frames, which the events subtract
    // again.
    std::vector<double> x(signal.size() + 2 * padding, 0.0);
    std::copy(signal.begin(), signal.end(), x.begin() + padding);
    const auto length = static_cast<std::int64_t>(x.size());
    const std::int64_t frames = length / frame;

    std::vector<double> hf(static_cast<std::size_t>(frames));
    std::vector<double> lvl(static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) {
        double curvature = 0;
        double square = 0;
        for (std::int64_t i = k * frame; i < (k + 1) * frame; ++i) {
            const double v = x[std::size_t(i)];
            // The second difference barely reacts to low tones but strongly to clicks, so hf tells
            // a click from a loud vowel of the same level.
            const double d = (i == 0 || i == length - 1)
                                 ? 0.0
                                 : x[std::size_t(i - 1)] - 2 * v + x[std::size_t(i + 1)];
            curvature += d * d;
            square += v * v;
        }
        hf[std::size_t(k)] = 10 * std::log10(curvature / frame + 1e-14);
        lvl[std::size_t(k)] = levelDb(std::sqrt(square / frame), peak);
    }

    std::vector<Ereignis> events;
    if (frames >= 26) {
        for (std::int64_t k = 12; k < frames - 13;) {
            const double here = hf[std::size_t(k)];
            // Candidates are frames no neighbour within 2 ms exceeds and that are not quieter than
            // -40 dB against the peak.
            if (here < maxOf(hf, std::max<std::int64_t>(k - 2, 0), k + 2) ||
                lvl[std::size_t(k)] < -40) {
                ++k;
                continue;
            }
            const double top = std::max(here, hf[std::size_t(k + 1)]);
            // Compares with the ten frames from 3 to 12 ms away on either side, leaving out the
            // nearest two, which may hold part of the click. With medians of -70 and -68 and a top
            // of -40, rise is 30 and fall 28.
            const double rise = top - median(slice(hf, k - 12, k - 3));
            const double fall = top - median(slice(hf, k + 3, k + 12));
            Art art;
            if (rise >= sprungDb && fall >= sprungDb) {
                const std::int64_t from = (k + 3) * frame;
                const std::int64_t to = std::min((k + 20) * frame, length);
                // A short burst followed by 17 ms of near silence stands alone and is an impuls;
                // with sound after it, it belongs to speech and is a plosiv.
                const bool quietAfter = from >= to || levelDb(rms(x, from, to), peak) < -40;
                art = quietAfter ? Art::impuls : Art::plosiv;
            } else if (rise >= sprungDb) {
                art = Art::einsatz;
            } else {
                ++k;
                continue;
            }
            events.push_back({k - 30, art, rise, fall});
            // Keeps neighbouring frames of equal height from reporting the same peak again.
            k += 3;
        }
    }
    // A second pass looks at levels alone, so one spot can yield events from both. Levels of -20,
    // -60, -62, -70 with abrissDb -45 make an abriss at the second frame. These events store the
    // levels before and after, not rise and fall.
    if (frames >= 7) {
        for (std::int64_t k = 3; k < frames - 3;) {
            const double after = maxOf(lvl, k, k + 2);
            const double before = maxOf(lvl, k - 3, k - 1);
            if (lvl[std::size_t(k - 1)] > abrissDb && after < -55) {
                events.push_back({k - 30, Art::abriss, lvl[std::size_t(k - 1)], after});
                k += 5;
            } else if (lvl[std::size_t(k)] > -35 && before < -55) {
                events.push_back({k - 30, Art::hart, before, lvl[std::size_t(k)]});
                k += 5;
            } else {
                ++k;
            }
        }
    }
    // Stable, so that for equal times the events of the first pass stay ahead of those of the
    // second.
    std::stable_sort(events.begin(), events.end(), [](const Ereignis& a, const Ereignis& b) {
        return a.millisekunde < b.millisekunde;
    });
    return events;
}

std::vector<float> Entknacker::entknacke(std::span<const float> samples, bool ausblenden,
                                         double rate) {
    std::vector<double> x(samples.begin(), samples.end());
    const auto count = static_cast<std::int64_t>(x.size());
    // A rate the analysis refuses finds no events; it must not reach the integer conversions.
    const double usableRate = wholeRate(rate) ? rate : 0;
    // Whole samples per millisecond, at least 1 so that windows and fades never shrink to nothing:
    // 48000 Hz gives 48, 44100 Hz gives 44.
    const std::int64_t n = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::floor(usableRate / 1000)), 1);
    // 50 dB below the peak: for a peak of 0.5, about 0.0016.
    const double threshold = (peakOf(x) + 1e-9) * std::pow(10.0, -2.5);

    for (const Ereignis& event : findeEreignisse(samples, rate, 15, -45)) {
        // Uses the rate itself, not n, whose rounding would add up: 1000 ms at 44100 Hz is sample
        // 44100, not 44000.
        const auto s = static_cast<std::int64_t>(
            std::floor(usableRate * double(event.millisekunde) / 1000));
        // Just impuls and abriss are repaired; the other kinds pass through unchanged.
        if (event.art == Art::impuls) {
            // From 1 ms before the event to 3 ms after it: at 48 kHz an event at 100 ms covers
            // samples 4752 to 4943.
            const std::int64_t a = std::max<std::int64_t>(s - n, 0);
            const std::int64_t b = std::min(s + 3 * n, count);
            if (a >= b) continue;
            const double before = repairRms(x, std::max<std::int64_t>(a - 10 * n, 0),
                                            std::max<std::int64_t>(a - 2 * n, 1));
            // Stays 0 when less than about 2 ms follow the window, which makes the gain 0 and
            // mutes the click.
            double after = 0;
            if (b + 2 * n < count) {
                const std::int64_t from = std::min(b + n, count - 1);
                const std::int64_t to = std::min(b + 10 * n, count);
                if (from < to) after = repairRms(x, from, to);
            }
            // Brings the click down to the quieter side and never raises it: 0.002 before, 0.004
            // after and 0.1 inside give 0.02.
            const double gain =
                std::min(std::min(before, after) / (repairRms(x, a, b) + 1e-12), 1.0);
            const std::int64_t length = b - a;
            const std::int64_t ramp = std::min(length / 2, n);
            for (std::int64_t j = 0; j < length; ++j) {
                double g = gain;
                // A ramp of one sample would divide by zero below, so it just leaves the first
                // sample as it is.
                if (ramp == 1) {
                    if (j == 0) g = 1;
                } else if (ramp > 1) {
                    if (j < ramp) {
                        g = 1 + (gain - 1) * double(j) / double(ramp - 1);
                    } else if (j >= length - ramp) {
                        g = gain + (1 - gain) * double(j - (length - ramp)) / double(ramp - 1);
                    }
                }
                x[std::size_t(a + j)] *= g;
            }
        } else if (event.art == Art::abriss) {
            // Searches back from 1 ms after the event to 2 ms before it for the last sample above
            // the threshold, since the event's time is only good to a frame. If there is none,
            // nothing is left to fade.
            const std::int64_t lowest = std::max<std::int64_t>(s - 2 * n, 0);
            std::int64_t loud = std::min(s + n, count) - 1;
            while (loud >= lowest && std::abs(x[std::size_t(loud)]) <= threshold) --loud;
            if (loud < lowest) continue;
            // The break-off becomes a 15 ms raised-cosine decay ending on the last loud sample.
            const std::int64_t end = loud + 1;
            const std::int64_t from = std::max<std::int64_t>(end - 15 * n, 0);
            const std::int64_t m = end - from;
            for (std::int64_t j = 0; j < m; ++j) {
                const double g =
                    m == 1 ? 1.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * double(j) / double(m - 1));
                x[std::size_t(from + j)] *= g;
            }
        }
    }

    // Each fade takes at most a quarter of the recording, so the two cannot overlap: 1000 samples
    // at 48 kHz fade in over 96 and out over 250. Below four samples a quarter would be 0.
    if (ausblenden && count >= 4) {
        const std::int64_t in = std::min(count / 4, 2 * n);
        for (std::int64_t i = 0; i < in; ++i) {
            const double g =
                in == 1 ? 0.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(in - 1));
            x[std::size_t(i)] *= g;
        }
        const std::int64_t out = std::min(count / 4, 15 * n);
        for (std::int64_t i = 0; i < out; ++i) {
            const double g = out == 1
                                 ? 0.0
                                 : 0.5 + 0.5 * std::cos(std::numbers::pi * double(i) / double(out - 1));
            x[std::size_t(count - out + i)] *= g;
        }
    }
    return {x.begin(), x.end()};
}

}  // namespace tessora
