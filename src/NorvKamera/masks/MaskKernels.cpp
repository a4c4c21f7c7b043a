// The plain mask kernels and the choice between them and the AVX2 ones.
#include "NorvKamera/masks/MaskKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace tessora::maskkernels {

namespace {

// The sum starts at 8, half of 16, so that the shift rounds to the nearest value with halves going
// up: samples adding up to 40 give 48 >> 4 = 3. The largest sum, 16 × 255 + 8 = 4088, still shifts
// down to 255, so no clamp is needed.
void quarter(const std::uint8_t* const* rows, int count, std::uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 4; ++c) {
            unsigned sum = 8;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    sum += rows[r][16 * i + 4 * k + c];
            out[4 * i + c] = static_cast<std::uint8_t>(sum >> 4);
        }
    }
}

// rows holds 2 · radius + 1 pointers with the output's own row in the middle, and count is in
// floats, four to a pixel. Each pair is added before it is multiplied, with t rising; another
// order could round differently and part from the AVX2 set.
void blurDown(const float* const* rows, const float* taps, int radius, int count, float* out) {
    const float* centre = rows[radius];
    for (int j = 0; j < count; ++j) {
        float sum = taps[0] * centre[j];
        for (int t = 1; t <= radius; ++t)
            sum = sum + taps[t] * (rows[radius - t][j] + rows[radius + t][j]);
        out[j] = sum;
    }
}

void blurAlong(const float* row, const float* taps, int radius, int count, std::uint8_t* out) {
    for (int j = 0; j < 4 * count; ++j) {
        float sum = taps[0] * row[j];
        for (int t = 1; t <= radius; ++t)
            sum = sum + taps[t] * (row[j - 4 * t] + row[j + 4 * t]);
        // nearbyint follows the current rounding mode, by default to even (2.5 gives 2), as the
        // vector conversion does.
        out[j] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(sum), 0.0f, 255.0f));
    }
}

void between(const std::uint8_t* upper, const std::uint8_t* lower, int weight, int count,
             std::uint16_t* out) {
    const unsigned w = static_cast<unsigned>(weight);
    // With weight 3, bytes 100 and 200 give 100 · 5 + 200 · 3 = 1100, which is 137.5 in eighths.
    for (int j = 0; j < count; ++j)
        out[j] = static_cast<std::uint16_t>(upper[j] * (8 - w) + lower[j] * w);
}

// The weights in eighths of the pixel before, the pixel itself and the one after, for the four
// output pixels over one source pixel.
constexpr unsigned widenWeights[4][3] = {{3, 5, 0}, {1, 7, 0}, {0, 7, 1}, {0, 5, 3}};

// Output pixel 9 lies over source pixel 2 and takes the weights {1, 7, 0}. Both neighbours are
// read even where their weight is 0, so they must exist at the row's ends.
void widen(const std::uint16_t* row, int from, int to, std::uint8_t* out) {
    for (int x = from; x < to; ++x) {
        const std::uint16_t* source = row + 4 * (x >> 2);
        const unsigned* w = widenWeights[x & 3];
        for (int c = 0; c < 4; ++c)
            out[4 * x + c] = static_cast<std::uint8_t>(
                (source[c - 4] * w[0] + source[c] * w[1] + source[c + 4] * w[2] + 32) >> 6);
    }
}

// x / 255 rounded, exact for 0 ≤ x ≤ 255 × 255 + 127.
inline std::uint8_t divide255(unsigned x) { return static_cast<std::uint8_t>((x + (x >> 8)) >> 8); }

void blend(std::uint8_t* out, const std::uint8_t* mask, const std::uint8_t* fill, bool constant,
           int count) {
    // A step of 0 keeps source on the same single pixel for the whole row.
    const int step = constant ? 0 : 4;
    int i = 0;
    while (i < count) {
        // Runs of eight uncovered pixels are skipped at once: most of a mask is black.
        if (i + 8 <= count) {
            std::uint64_t eight;
            std::memcpy(&eight, mask + i, sizeof eight);
            if (eight == 0) {
                i += 8;
                continue;
            }
        }
        const int end = std::min(count, i + 8);
        for (; i < end; ++i) {
            const unsigned m = mask[i];
            if (m == 0)
                continue;
            const std::uint8_t* source = fill + step * i;
            std::uint8_t* pixel = out + 4 * i;
            // For m = 128, a fill of 200 over 100 gives 25600 + 12700 + 128 = 38428, which
            // divide255 turns into 150.
            const unsigned keep = 255 - m;
            for (int c = 0; c < 4; ++c)
                pixel[c] = divide255(source[c] * m + pixel[c] * keep + 128);
        }
    }
}

constexpr Kernels plain{"plain", quarter, blurDown, blurAlong, between, widen, blend};

const Kernels& best() {
    static const Kernels& chosen = [&]() -> const Kernels& {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? avx2Kernels() : plain;
    }();
    return chosen;
}

std::atomic<bool> plainWanted{false};

}  // namespace

const Kernels& plainKernels() { return plain; }

// The flag is read on each call, so a caller that keeps the returned reference stays with its set
// after a switch. Relaxed order is enough because the flag publishes no other data.
const Kernels& kernels() { return plainWanted.load(std::memory_order_relaxed) ? plain : best(); }

void usePlainKernels(bool wanted) { plainWanted.store(wanted, std::memory_order_relaxed); }

}  // namespace tessora::maskkernels
