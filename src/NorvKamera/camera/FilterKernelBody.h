// The kernels of FilterKernels.h written once for any vector width: included only by the
// files of one instruction set each, after they have defined Lanes (their vector type and its
// few operations) in this namespace. Pixels are one 32-bit lane each (B, G, R, A from the low
// byte), channels are floats on 0…255. The float steps mirror ImageFilters.cpp's own, operation
// for operation, so that both give the same bytes.

template <class V>
struct Body {
    using F = typename V::F;
    using I = typename V::I;
    static constexpr int n = V::n;

    // A pass's numbers as vectors, once per call.
    struct Consts {
        F matrix[9];
        F offset;
        F taps[blurRadius + 1];
        F amount;
        F luma[3];
        F lift, pull, basePull;
        F lightLuma[3];
        F zero = V::set(0), one = V::set(1);
        typename V::Table curve[3];
        typename V::Table lightCurve[3];

        explicit Consts(const Pass& p) {
            for (int i = 0; i < 9; ++i)
                matrix[i] = V::set(p.matrix[i]);
            offset = V::set(p.offset);
            for (int i = 0; i <= blurRadius; ++i)
                taps[i] = V::set(p.taps[i]);
            amount = V::set(p.amount);
            lift = V::set(p.lift);
            pull = V::set(p.pull);
            basePull = V::set(p.basePull);
            for (int c = 0; c < 3; ++c) {
                luma[c] = V::set(p.luma[c]);
                lightLuma[c] = V::set(p.lightLuma[c]);
                if (p.curve[c])
                    curve[c] = typename V::Table(p.curve[c], p.curveWide[c]);
                if (p.lights)
                    lightCurve[c] = typename V::Table(p.lightCurve[c], p.lightCurveWide[c]);
            }
        }
    };

    // The colour curve and the colour matrix, rounded as the pixels are stored between steps.
    static inline void first(const Pass& p, const Consts& k, I px, F& b, F& g, F& r) {
        I ib, ig, ir;
        if (p.curve[0]) {
            ib = V::template lookByte<0>(k.curve[0], px);
            ig = V::template lookByte<1>(k.curve[1], px);
            ir = V::template lookByte<2>(k.curve[2], px);
        } else {
            ib = V::template byteOf<0>(px);
            ig = V::template byteOf<1>(px);
            ir = V::template byteOf<2>(px);
        }
        b = V::toFloat(ib);
        g = V::toFloat(ig);
        r = V::toFloat(ir);
        if (p.grades) {
            const F* w = k.matrix;
            const F nb = w[0] * b + w[1] * g + w[2] * r + k.offset;
            const F ng = w[3] * b + w[4] * g + w[5] * r + k.offset;
            const F nr = w[6] * b + w[7] * g + w[8] * r + k.offset;
            b = V::roundClamp(nb);
            g = V::roundClamp(ng);
            r = V::roundClamp(nr);
        }
    }

    // Which terms of the highlights and shadows step a call needs. A term whose factor is 0 adds
    // or takes exactly 0, so it is left out; with no pull and a lift of at least 0 the scale is
    // at least 1, so no channel can fall below 0.
    struct Terms {
        bool lifts;
        bool pulls;
        bool belowZero;
        static Terms of(float lift, float pull) {
            return {lift != 0, pull != 0, !(pull == 0 && lift >= 0)};
        }
    };

    // Every channel scaled by Y'/Y of the highlights and shadows step, rounded.
    static inline void shape(const Consts& k, Terms terms, F lift, F pull, F& b, F& g, F& r) {
        const F y = k.lightLuma[0] * b + k.lightLuma[1] * g + k.lightLuma[2] * r;
        const F rest = k.one - y;
        F scale = k.one;
        if (terms.lifts)
            scale = scale + lift * rest * rest;
        if (terms.pulls)
            scale = scale - pull * y * rest;
        if (terms.belowZero) {
            b = V::roundClamp(b * scale);
            g = V::roundClamp(g * scale);
            r = V::roundClamp(r * scale);
        } else {
            b = V::roundUnder255(b * scale);
            g = V::roundUnder255(g * scale);
            r = V::roundUnder255(r * scale);
        }
    }

    static void grade(const Pass& p, const std::uint8_t* src, int count, float* b, float* g,
                      float* r, float* luma, const std::uint8_t* ahead) {
        const Consts k(p);
        for (int x = 0; x < count; x += n) {
            const int left = count - x;
            // A cache line at a time, spread over the row: a burst of requests would wait for
            // free line fills instead of computing meanwhile.
            if (ahead)
                __builtin_prefetch(ahead + 4 * x);
            F cb, cg, cr;
            first(p, k, V::loadPixels(src + 4 * x, left), cb, cg, cr);
            V::store(b + x, cb, left);
            V::store(g + x, cg, left);
            V::store(r + x, cr, left);
            V::store(luma + x, k.luma[0] * cb + k.luma[1] * cg + k.luma[2] * cr, left);
        }
    }

    static void blur(const Pass& p, const float* const* rows, int lines, int count,
                     float* column, float* blurred, int stride) {
        switch (lines) {
        case 1: return blurLinesOf<1>(p, rows, count, column, blurred, stride);
        case 2: return blurLinesOf<2>(p, rows, count, column, blurred, stride);
        case 3: return blurLinesOf<3>(p, rows, count, column, blurred, stride);
        default: return blurLinesOf<blurLines>(p, rows, count, column, blurred, stride);
        }
    }

    template <int lines>
    static void blurLinesOf(const Pass& p, const float* const* rows, int count, float* column,
                            float* blurred, int stride) {
        const Consts k(p);
        // Shifting in registers needs no room before the row: the column starts on a cache line.
        float* const centre = V::shifts ? column : column + blurRadius;
        constexpr int reach = 2 * blurRadius + lines;
        const float* around[reach];
        for (int j = 0; j < reach; ++j)
            around[j] = rows[j];
        // Down the columns: each line's sum in the very order of a line on its own.
        for (int x = 0; x < count; x += n) {
            F in[reach];
            for (int j = 0; j < reach; ++j)
                in[j] = V::load(around[j] + x);
            for (int l = 0; l < lines; ++l) {
                F sum = k.taps[0] * in[blurRadius + l];
                for (int j = 1; j <= blurRadius; ++j)
                    sum = sum + k.taps[j] * (in[blurRadius + l - j] + in[blurRadius + l + j]);
                V::store(centre + l * stride + x, sum);
            }
        }
        for (int l = 0; l < lines; ++l)
            blurAlong(k, centre + l * stride, count, blurred + l * stride);
    }

    // The pass along one row of column sums at centre.
    static void blurAlong(const Consts& k, float* centre, int count, float* blurred) {
        if constexpr (V::shifts) {
            blurAcross(k, centre, count, blurred);
            return;
        }
        for (int i = 1; i <= blurRadius; ++i) {
            centre[-i] = centre[0];
            centre[count - 1 + i] = centre[count - 1];
        }
        for (int x = 0; x < count; x += n) {
            const float* at = centre + x;
            F sum = k.taps[0] * V::load(at);
            for (int j = 1; j <= blurRadius; ++j)
                sum = sum + k.taps[j] * (V::load(at - j) + V::load(at + j));
            V::store(blurred + x, sum);
        }
    }

    // The pass along the row on whole vectors of the column in registers, each shifted against
    // its neighbours instead of loaded again at every tap: the same sums. The edge values stand
    // in for the columns beyond either end.
    static void blurAcross(const Consts& k, const float* column, int count, float* blurred) {
        const int blocks = (count + n - 1) / n;
        const int lastBlock = (count - 1) / n;
        const int lastLane = (count - 1) % n;
        F last{};
        const auto block = [&](int i) {
            if (i > lastBlock)
                return last;
            F v = V::load(column + n * i);
            if (i == lastBlock) {
                last = V::broadcastLane(v, lastLane);
                v = V::keepLanes(v, last, lastLane + 1);
            }
            return v;
        };
        F cur = block(0);
        F prev = V::broadcastLane(cur, 0);
        for (int i = 0; i < blocks; ++i) {
            const F next = block(i + 1);
            F sum = k.taps[0] * cur;
            sum = sum + k.taps[1] * (V::template shifted<1>(prev, cur) +
                                     V::template shifted<n - 1>(cur, next));
            sum = sum + k.taps[2] * (V::template shifted<2>(prev, cur) +
                                     V::template shifted<n - 2>(cur, next));
            sum = sum + k.taps[3] * (V::template shifted<3>(prev, cur) +
                                     V::template shifted<n - 3>(cur, next));
            sum = sum + k.taps[4] * (V::template shifted<4>(prev, cur) +
                                     V::template shifted<n - 4>(cur, next));
            sum = sum + k.taps[5] * (V::template shifted<5>(prev, cur) +
                                     V::template shifted<n - 5>(cur, next));
            V::store(blurred + n * i, sum);
            prev = cur;
            cur = next;
        }
    }

    // Where finish takes a pixel's channels from: the row's own bytes through the first steps,
    // the planes as they are, or the planes sharpened.
    enum class From { row, planes, sharpened };

    static void finish(const Pass& p, std::uint8_t* row, int from, int to,
                       const float* const* planes, const float* luma, const float* blurred,
                       Span span, const Radial* radial, int blockEnd) {
        const Args a{p, row, from, to, planes, luma, blurred, radial, blockEnd};
        // One loop for each kind of call, so that none tests inside what the whole call fixes.
        if (!planes)
            withLight<From::row>(a, span);
        else if (p.sharpens)
            withLight<From::sharpened>(a, span);
        else
            withLight<From::planes>(a, span);
    }

    struct Args {
        const Pass& p;
        std::uint8_t* row;
        int from, to;
        const float* const* planes;
        const float* luma;
        const float* blurred;
        const Radial* radial;
        int blockEnd;
    };

    template <From source>
    static void withLight(const Args& a, Span span) {
        if (!a.p.lights)
            return finishAs<source, false, Span::under>(a);
        switch (span) {
        case Span::under: return finishAs<source, true, Span::under>(a);
        case Span::lit: return finishAs<source, true, Span::lit>(a);
        case Span::blend: return finishAs<source, true, Span::blend>(a);
        }
    }

    template <From source, bool lights, Span span>
    static void finishAs(const Args& a) {
        const Pass& p = a.p;
        std::uint8_t* const row = a.row;
        const float* const* planes = a.planes;
        const Consts k(p);
        F cx{}, dy2{}, radius{}, perPixel{};
        if (span == Span::blend && a.radial) {
            cx = V::set(a.radial->cx);
            dy2 = V::set(a.radial->dy2);
            radius = V::set(a.radial->radius);
            perPixel = V::set(a.radial->perPixel);
        }
        const F half = V::set(0.5f);
        const Terms litTerms = Terms::of(p.lift, p.pull);
        const Terms baseTerms = Terms::of(0, p.basePull);
        const bool pulls = span != Span::lit && p.pulls;
        const bool shapes = p.shapes;
        for (int x = a.from; x < a.to; x += n) {
            const int left = a.to - x;
            const I px = V::loadPixels(row + 4 * x, left);
            F b, g, r;
            if constexpr (source == From::row) {
                first(p, k, px, b, g, r);
            } else {
                b = V::load(planes[0] + x, left);
                g = V::load(planes[1] + x, left);
                r = V::load(planes[2] + x, left);
                if constexpr (source == From::sharpened) {
                    const F lift =
                        k.amount * (V::load(a.luma + x, left) - V::load(a.blurred + x, left));
                    b = V::roundClamp(b + lift);
                    g = V::roundClamp(g + lift);
                    r = V::roundClamp(r + lift);
                }
            }
            if constexpr (lights) {
                F lb = b, lg = g, lr = r;
                if (pulls)
                    shape(k, baseTerms, k.zero, k.basePull, b, g, r);
                if constexpr (span != Span::under) {
                    lb = V::toFloat(V::look(k.lightCurve[0], V::toInt(lb)));
                    lg = V::toFloat(V::look(k.lightCurve[1], V::toInt(lg)));
                    lr = V::toFloat(V::look(k.lightCurve[2], V::toInt(lr)));
                    if (shapes)
                        shape(k, litTerms, k.lift, k.pull, lb, lg, lr);
                }
                if constexpr (span == Span::lit) {
                    b = lb;
                    g = lg;
                    r = lr;
                } else if constexpr (span == Span::blend) {
                    // The mask's blocks place their pixel centres from the block's start, its
                    // last pixels one by one.
                    const F dx = x < a.blockEnd
                                     ? (V::toFloat(V::seti(x) + V::quads()) - cx) + V::ramp()
                                     : (V::toFloat(V::seti(x) + V::lanes()) + half) - cx;
                    const F w = V::min(
                        V::max((radius - V::sqrt(dx * dx + dy2)) * perPixel, k.zero), k.one);
                    b = V::roundClamp(b + w * (lb - b));
                    g = V::roundClamp(g + w * (lg - g));
                    r = V::roundClamp(r + w * (lr - r));
                }
            }
            V::storePixels(row + 4 * x, V::pack(b, g, r, px), left);
        }
    }

    static constexpr Kernels kernels(const char* name) {
        return {name, &grade, &blur, &finish};
    }
};
