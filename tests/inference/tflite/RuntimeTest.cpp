// Each operator the runtime maps, run through XNNPACK on a small hand-made graph and compared with
// a direct float64 loop over TFLite's definition (NHWC; SAME pads put the odd pixel after).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "inference/tflite/TfliteRuntime.h"

namespace tessora::tflite {
namespace {

using Shape = std::vector<int32_t>;
using Values = std::vector<double>;

std::size_t count(const Shape& shape) {
    std::size_t n = 1;
    for (int32_t d : shape) n *= static_cast<std::size_t>(d);
    return n;
}

std::vector<float> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (float& v : values) v = value(generator);
    return values;
}

Values widen(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// A graph built tensor by tensor, as a loaded file would give it.
struct Graph {
    Model model;

    int32_t tensor(Shape shape, std::optional<std::vector<float>> constant = std::nullopt) {
        model.tensors.push_back({"t" + std::to_string(model.tensors.size()), std::move(shape),
                                 TensorType::float32, std::move(constant)});
        return static_cast<int32_t>(model.tensors.size() - 1);
    }
    int32_t input(Shape shape) {
        const int32_t index = tensor(std::move(shape));
        model.inputs.push_back(index);
        return index;
    }
    int32_t op(OpKind kind, std::vector<int32_t> inputs, Shape outShape, OpOptions options = {}) {
        const int32_t out = tensor(std::move(outShape));
        model.operators.push_back({kind, std::move(inputs), {out}, std::move(options)});
        return out;
    }
};

// Builds the runtime, feeds each input seeded noise and returns the first output.
struct Ran {
    std::vector<Values> inputs;
    Values output;
};

Ran runGraph(Graph& graph, int32_t output) {
    graph.model.outputs = {output};
    auto runtime = Runtime::create(graph.model);
    EXPECT_TRUE(runtime) << (runtime ? "" : describe(runtime.error()));
    if (!runtime) return {};
    Ran ran;
    for (std::size_t i = 0; i < runtime->inputCount(); ++i) {
        const auto values = randomValues(runtime->input(i).size(), 17 + static_cast<unsigned>(i));
        std::copy(values.begin(), values.end(), runtime->input(i).begin());
        ran.inputs.push_back(widen(values));
    }
    EXPECT_TRUE(runtime->run());
    const auto out = runtime->output(0);
    ran.output.assign(out.begin(), out.end());
    return ran;
}

void expectNear(const Values& actual, const Values& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-4 * (1.0 + std::abs(expected[i]))) << "at " << i;
}

double clampActivation(double v, Activation activation) {
    switch (activation) {
    case Activation::none: return v;
    case Activation::relu: return std::max(v, 0.0);
    case Activation::relu6: return std::clamp(v, 0.0, 6.0);
    case Activation::reluN1To1: return std::clamp(v, -1.0, 1.0);
    }
    return v;
}

// TFLite's SAME: output ceil(in/stride), padding split with the extra pixel after.
struct Axis {
    int32_t out, before;
};
Axis window(Padding padding, int32_t in, int32_t kernel, int32_t stride, int32_t dilation) {
    const int32_t effective = (kernel - 1) * dilation + 1;
    if (padding == Padding::valid) return {(in - effective) / stride + 1, 0};
    const int32_t out = (in + stride - 1) / stride;
    const int32_t total = std::max((out - 1) * stride + effective - in, 0);
    return {out, total / 2};
}

struct ConvCase {
    const char* name;
    int32_t h, w, c, outC, k, stride, dilation;
    Padding padding;
    Activation activation;
    bool depthwise;
    int32_t multiplier;
};

TEST(RuntimeTest, ConvolutionsMatchTheirDefinition) {
    const ConvCase cases[] = {
        {"3x3 SAME stride 1", 5, 7, 3, 4, 3, 1, 1, Padding::same, Activation::none, false, 1},
        {"3x3 SAME stride 2 odd sizes", 7, 9, 2, 3, 3, 2, 1, Padding::same, Activation::relu, false, 1},
        {"1x1 VALID", 4, 3, 5, 6, 1, 1, 1, Padding::valid, Activation::relu6, false, 1},
        {"3x3 VALID stride 2", 9, 8, 3, 2, 3, 2, 1, Padding::valid, Activation::reluN1To1, false, 1},
        {"3x3 SAME dilation 2", 7, 7, 2, 2, 3, 1, 2, Padding::same, Activation::none, false, 1},
        {"depthwise 3x3 SAME stride 1", 6, 5, 4, 4, 3, 1, 1, Padding::same, Activation::none, true, 1},
        {"depthwise 5x5 SAME stride 2", 9, 11, 3, 3, 5, 2, 1, Padding::same, Activation::relu, true, 1},
        {"depthwise 3x3 VALID multiplier 2", 6, 7, 2, 4, 3, 1, 1, Padding::valid, Activation::none, true, 2},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t inC = c.depthwise ? 1 : c.c;
        const Shape filterShape = c.depthwise ? Shape{1, c.k, c.k, c.outC} : Shape{c.outC, c.k, c.k, c.c};
        const auto filter = randomValues(count(filterShape), 3);
        const auto bias = randomValues(static_cast<std::size_t>(c.outC), 5);
        const Axis y = window(c.padding, c.h, c.k, c.stride, c.dilation);
        const Axis x = window(c.padding, c.w, c.k, c.stride, c.dilation);

        Graph graph;
        const int32_t in = graph.input({1, c.h, c.w, c.c});
        const int32_t f = graph.tensor(filterShape, filter);
        const int32_t b = graph.tensor({c.outC}, bias);
        OpOptions options = ConvOptions{c.padding, c.stride, c.stride, c.dilation, c.dilation, c.activation};
        if (c.depthwise)
            options = DepthwiseConvOptions{c.padding, c.stride, c.stride, c.dilation, c.dilation, c.multiplier,
                                           c.activation};
        const int32_t out = graph.op(c.depthwise ? OpKind::depthwiseConv2d : OpKind::conv2d, {in, f, b},
                                     {1, y.out, x.out, c.outC}, options);
        const Ran ran = runGraph(graph, out);
        ASSERT_FALSE(ran.inputs.empty());

        Values expected;
        for (int32_t oy = 0; oy < y.out; ++oy)
            for (int32_t ox = 0; ox < x.out; ++ox)
                for (int32_t oc = 0; oc < c.outC; ++oc) {
                    double sum = bias[static_cast<std::size_t>(oc)];
                    for (int32_t ky = 0; ky < c.k; ++ky)
                        for (int32_t kx = 0; kx < c.k; ++kx) {
                            const int32_t iy = oy * c.stride + ky * c.dilation - y.before;
                            const int32_t ix = ox * c.stride + kx * c.dilation - x.before;
                            if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                            for (int32_t ic = 0; ic < inC; ++ic) {
                                const int32_t channel = c.depthwise ? oc / c.multiplier : ic;
                                const std::size_t weight = c.depthwise
                                    ? static_cast<std::size_t>((ky * c.k + kx) * c.outC + oc)
                                    : static_cast<std::size_t>(((oc * c.k + ky) * c.k + kx) * c.c + ic);
                                sum += ran.inputs[0][static_cast<std::size_t>((iy * c.w + ix) * c.c + channel)]
                                    * filter[weight];
                            }
                        }
                    expected.push_back(clampActivation(sum, c.activation));
                }
        expectNear(ran.output, expected);
    }
}

TEST(RuntimeTest, TransposedConvolutionMatchesItsDefinition) {
    struct Case {
        const char* name;
        int32_t h, w, c, outC, k, stride;
        Padding padding;
    };
    const Case cases[] = {
        {"2x2 stride 2 SAME, as the segmentation models use it", 3, 5, 4, 2, 2, 2, Padding::same},
        {"3x3 stride 2 VALID", 3, 4, 2, 3, 3, 2, Padding::valid},
        {"3x3 stride 2 SAME", 4, 3, 2, 2, 3, 2, Padding::same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shape filterShape{c.outC, c.k, c.k, c.c};
        const auto filter = randomValues(count(filterShape), 7);
        const auto bias = randomValues(static_cast<std::size_t>(c.outC), 9);
        const auto outSize = [&](int32_t in) {
            return c.padding == Padding::same ? in * c.stride : (in - 1) * c.stride + c.k;
        };
        const int32_t oh = outSize(c.h), ow = outSize(c.w);
        const int32_t padTop = ((c.h - 1) * c.stride + c.k - oh) / 2;
        const int32_t padLeft = ((c.w - 1) * c.stride + c.k - ow) / 2;

        Graph graph;
        const int32_t in = graph.input({1, c.h, c.w, c.c});
        const int32_t f = graph.tensor(filterShape, filter);
        const int32_t b = graph.tensor({c.outC}, bias);
        const int32_t out = graph.op(OpKind::transposeConv2dBias, {in, f, b}, {1, oh, ow, c.outC},
                                     TransposeConvOptions{c.padding, c.stride, c.stride});
        const Ran ran = runGraph(graph, out);
        ASSERT_FALSE(ran.inputs.empty());

        Values expected(count({1, oh, ow, c.outC}));
        for (int32_t oy = 0; oy < oh; ++oy)
            for (int32_t ox = 0; ox < ow; ++ox)
                for (int32_t oc = 0; oc < c.outC; ++oc)
                    expected[static_cast<std::size_t>((oy * ow + ox) * c.outC + oc)] = bias[static_cast<std::size_t>(oc)];
        for (int32_t iy = 0; iy < c.h; ++iy)
            for (int32_t ix = 0; ix < c.w; ++ix)
                for (int32_t ky = 0; ky < c.k; ++ky)
                    for (int32_t kx = 0; kx < c.k; ++kx) {
                        const int32_t oy = iy * c.stride + ky - padTop, ox = ix * c.stride + kx - padLeft;
                        if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                        for (int32_t oc = 0; oc < c.outC; ++oc)
                            for (int32_t ic = 0; ic < c.c; ++ic)
                                expected[static_cast<std::size_t>((oy * ow + ox) * c.outC + oc)] +=
                                    ran.inputs[0][static_cast<std::size_t>((iy * c.w + ix) * c.c + ic)]
                                    * filter[static_cast<std::size_t>(((oc * c.k + ky) * c.k + kx) * c.c + ic)];
                    }
        expectNear(ran.output, expected);
    }
}

TEST(RuntimeTest, PoolsMatchTheirDefinition) {
    struct Case {
        const char* name;
        OpKind kind;
        int32_t h, w, c, k, stride;
        Padding padding;
    };
    // TFLite's average leaves padded pixels out of the count.
    const Case cases[] = {
        {"max 2x2/2 VALID, as the detector uses it", OpKind::maxPool2d, 8, 6, 3, 2, 2, Padding::valid},
        {"max 3x3/2 SAME odd sizes", OpKind::maxPool2d, 7, 5, 2, 3, 2, Padding::same},
        {"average 3x3/1 SAME", OpKind::averagePool2d, 5, 6, 3, 3, 1, Padding::same},
        {"average 2x2/2 VALID odd sizes", OpKind::averagePool2d, 7, 5, 2, 2, 2, Padding::valid},
        {"average over the whole picture", OpKind::averagePool2d, 6, 6, 4, 6, 6, Padding::valid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Axis y = window(c.padding, c.h, c.k, c.stride, 1);
        const Axis x = window(c.padding, c.w, c.k, c.stride, 1);
        Graph graph;
        const int32_t in = graph.input({1, c.h, c.w, c.c});
        const int32_t out = graph.op(c.kind, {in}, {1, y.out, x.out, c.c},
                                     PoolOptions{c.padding, c.stride, c.stride, c.k, c.k, Activation::none});
        const Ran ran = runGraph(graph, out);
        ASSERT_FALSE(ran.inputs.empty());

        Values expected;
        for (int32_t oy = 0; oy < y.out; ++oy)
            for (int32_t ox = 0; ox < x.out; ++ox)
                for (int32_t ch = 0; ch < c.c; ++ch) {
                    double best = -INFINITY, sum = 0;
                    int n = 0;
                    for (int32_t ky = 0; ky < c.k; ++ky)
                        for (int32_t kx = 0; kx < c.k; ++kx) {
                            const int32_t iy = oy * c.stride + ky - y.before, ix = ox * c.stride + kx - x.before;
                            if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                            const double v = ran.inputs[0][static_cast<std::size_t>((iy * c.w + ix) * c.c + ch)];
                            best = std::max(best, v);
                            sum += v;
                            ++n;
                        }
                    expected.push_back(c.kind == OpKind::maxPool2d ? best : sum / n);
                }
        expectNear(ran.output, expected);
    }
}

TEST(RuntimeTest, MeanOverThePictureKeepsItsDimensions) {
    const int32_t h = 5, w = 7, c = 3;
    Graph graph;
    const int32_t in = graph.input({1, h, w, c});
    const int32_t out = graph.op(OpKind::mean, {in}, {1, 1, 1, c}, MeanOptions{{2, 1}, true});
    const Ran ran = runGraph(graph, out);
    ASSERT_FALSE(ran.inputs.empty());
    Values expected(static_cast<std::size_t>(c), 0.0);
    for (int32_t p = 0; p < h * w; ++p)
        for (int32_t ch = 0; ch < c; ++ch)
            expected[static_cast<std::size_t>(ch)] += ran.inputs[0][static_cast<std::size_t>(p * c + ch)] / (h * w);
    expectNear(ran.output, expected);
}

TEST(RuntimeTest, ElementwiseOperatorsMatchTheirDefinition) {
    struct Case {
        const char* name;
        OpKind kind;
        bool constantChannels;  // second operand a per-channel constant broadcast over the picture
        Activation activation;
        double (*reference)(double a, double b);
    };
    const Case cases[] = {
        {"add of two pictures with RELU", OpKind::add, false, Activation::relu, [](double a, double b) { return a + b; }},
        {"add of a channel constant", OpKind::add, true, Activation::none, [](double a, double b) { return a + b; }},
        {"mul of a channel constant", OpKind::mul, true, Activation::none, [](double a, double b) { return a * b; }},
        {"mul of two pictures clamped to -1..1", OpKind::mul, false, Activation::reluN1To1,
         [](double a, double b) { return 4 * a * b; }},
        {"hard swish", OpKind::hardSwish, false, Activation::none,
         [](double a, double) { return a * std::clamp(a + 3, 0.0, 6.0) / 6; }},
        {"logistic", OpKind::logistic, false, Activation::none, [](double a, double) { return 1 / (1 + std::exp(-a)); }},
        {"relu", OpKind::relu, false, Activation::none, [](double a, double) { return std::max(a, 0.0); }},
    };
    const int32_t h = 3, w = 5, c = 3;
    for (const Case& c2 : cases) {
        SCOPED_TRACE(c2.name);
        const bool binary = c2.kind == OpKind::add || c2.kind == OpKind::mul;
        const auto channelValues = randomValues(static_cast<std::size_t>(c), 11);
        Graph graph;
        // scaled by a MUL so that products leave -1..1 and the clamp has something to do
        int32_t a = graph.input({1, h, w, c});
        if (c2.activation == Activation::reluN1To1)
            a = graph.op(OpKind::mul, {a, graph.tensor({1}, std::vector<float>{4.0f})}, {1, h, w, c},
                         ElementwiseOptions{});
        std::vector<int32_t> inputs{a};
        if (binary) inputs.push_back(c2.constantChannels ? graph.tensor({c}, channelValues) : graph.input({1, h, w, c}));
        const int32_t out = graph.op(c2.kind, inputs, {1, h, w, c},
                                     binary ? OpOptions{ElementwiseOptions{c2.activation}} : OpOptions{});
        const Ran ran = runGraph(graph, out);
        ASSERT_FALSE(ran.inputs.empty());
        Values expected;
        for (std::size_t i = 0; i < count({1, h, w, c}); ++i) {
            const double second = !binary ? 0.0
                : c2.constantChannels ? channelValues[i % static_cast<std::size_t>(c)] : ran.inputs[1][i];
            expected.push_back(clampActivation(c2.reference(ran.inputs[0][i], second), c2.activation));
        }
        expectNear(ran.output, expected);
    }
}

TEST(RuntimeTest, ResizeBilinearMatchesItsDefinition) {
    struct Case {
        const char* name;
        int32_t h, w, oh, ow;
        bool alignCorners, halfPixelCenters;
    };
    const Case cases[] = {
        {"half-pixel centres up by two, as the segmentation models use it", 4, 3, 8, 6, false, true},
        {"half-pixel centres to odd sizes", 5, 4, 7, 9, false, true},
        {"aligned corners", 3, 4, 5, 7, true, false},
        {"neither", 4, 4, 6, 5, false, false},
    };
    const int32_t c = 2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Graph graph;
        const int32_t in = graph.input({1, k.h, k.w, c});
        const int32_t out = graph.op(OpKind::resizeBilinear, {in}, {1, k.oh, k.ow, c},
                                     ResizeBilinearOptions{k.oh, k.ow, k.alignCorners, k.halfPixelCenters});
        const Ran ran = runGraph(graph, out);
        ASSERT_FALSE(ran.inputs.empty());
        const auto source = [&](int32_t o, int32_t in, int32_t outSize) {
            if (k.alignCorners) return outSize > 1 ? o * double(in - 1) / (outSize - 1) : 0.0;
            const double scale = double(in) / outSize;
            return k.halfPixelCenters ? (o + 0.5) * scale - 0.5 : o * scale;
        };
        Values expected;
        for (int32_t oy = 0; oy < k.oh; ++oy)
            for (int32_t ox = 0; ox < k.ow; ++ox)
                for (int32_t ch = 0; ch < c; ++ch) {
                    const double sy = source(oy, k.h, k.oh), sx = source(ox, k.w, k.ow);
                    const int32_t y0 = std::clamp(int32_t(std::floor(sy)), 0, k.h - 1);
                    const int32_t y1 = std::clamp(int32_t(std::floor(sy)) + 1, 0, k.h - 1);
                    const int32_t x0 = std::clamp(int32_t(std::floor(sx)), 0, k.w - 1);
                    const int32_t x1 = std::clamp(int32_t(std::floor(sx)) + 1, 0, k.w - 1);
                    const double fy = sy - std::floor(sy), fx = sx - std::floor(sx);
                    const auto at = [&](int32_t yy, int32_t xx) {
                        return ran.inputs[0][static_cast<std::size_t>((yy * k.w + xx) * c + ch)];
                    };
                    const double top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * fx;
                    const double bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * fx;
                    expected.push_back(top + (bottom - top) * fy);
                }
        expectNear(ran.output, expected);
    }
}

// The detector's shape: channels zero-padded, two heads reshaped and joined along axis 1.
TEST(RuntimeTest, PadReshapeAndConcatenatedOutputsMatchTheirDefinition) {
    Graph graph;
    const int32_t in = graph.input({1, 3, 5, 2});
    const int32_t padded = graph.op(OpKind::pad, {in}, {1, 3, 5, 5}, PadOptions{{{0, 0}, {0, 0}, {0, 0}, {0, 3}}});
    const int32_t headA = graph.op(OpKind::reshape, {padded}, {1, 15, 5}, ReshapeOptions{{1, 15, 5}});
    const int32_t pooled = graph.op(OpKind::maxPool2d, {padded}, {1, 1, 2, 5},
                                    PoolOptions{Padding::valid, 2, 2, 2, 2, Activation::none});
    const int32_t headB = graph.op(OpKind::reshape, {pooled}, {1, 2, 5}, ReshapeOptions{{1, 2, 5}});
    const int32_t joined = graph.op(OpKind::concatenation, {headA, headB}, {1, 17, 5}, ConcatenationOptions{1});
    const Ran ran = runGraph(graph, joined);
    ASSERT_FALSE(ran.inputs.empty());

    Values padOut;
    for (std::size_t p = 0; p < 15; ++p)
        for (std::size_t ch = 0; ch < 5; ++ch) padOut.push_back(ch < 2 ? ran.inputs[0][p * 2 + ch] : 0.0);
    Values expected = padOut;
    for (int32_t ox = 0; ox < 2; ++ox)
        for (int32_t ch = 0; ch < 5; ++ch) {
            double best = -INFINITY;
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 2; ++x)
                    best = std::max(best, padOut[static_cast<std::size_t>((y * 5 + ox * 2 + x) * 5 + ch)]);
            expected.push_back(best);
        }
    expectNear(ran.output, expected);
}

TEST(RuntimeTest, RefusesWhatItCannotMapNamingTheOperator) {
    struct Case {
        const char* name;
        Graph graph;
        int32_t output;
        const char* named;
    };
    std::vector<Case> cases;
    {
        Graph g;
        const int32_t in = g.input({1, 4, 4, 2});
        cases.push_back({"MEAN over one axis", {}, g.op(OpKind::mean, {in}, {1, 1, 4, 2}, MeanOptions{{1}, true}), "MEAN"});
        cases.back().graph = g;
    }
    {
        Graph g;
        const int32_t in = g.input({1, 4, 4, 2});
        const int32_t weights = g.input({2, 1, 1, 2});  // not a constant
        cases.push_back({"convolution with computed weights", {},
                         g.op(OpKind::conv2d, {in, weights, -1}, {1, 4, 4, 2}, ConvOptions{}), "CONV_2D"});
        cases.back().graph = g;
    }
    {
        Graph g;
        const int32_t in = g.input({1, 2, 2});
        const int32_t a = g.op(OpKind::relu, {in}, {1, 2, 2});
        const int32_t joined = g.op(OpKind::concatenation, {a, a}, {1, 4, 2}, ConcatenationOptions{1});
        cases.push_back({"concatenation inside the graph", {}, g.op(OpKind::relu, {joined}, {1, 4, 2}),
                         "CONCATENATION"});
        cases.back().graph = g;
    }
    {
        Graph g;
        const int32_t in = g.input({1, 2, 2, 1});
        cases.push_back({"resize with both corner conventions", {},
                         g.op(OpKind::resizeBilinear, {in}, {1, 4, 4, 1}, ResizeBilinearOptions{4, 4, true, true}),
                         "RESIZE_BILINEAR"});
        cases.back().graph = g;
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.graph.model.outputs = {c.output};
        const auto runtime = Runtime::create(c.graph.model);
        ASSERT_FALSE(runtime);
        EXPECT_EQ(runtime.error().kind, RuntimeError::Kind::unsupported);
        EXPECT_NE(describe(runtime.error()).find(c.named), std::string::npos) << describe(runtime.error());
    }
}

TEST(RuntimeTest, RunsAgainWithNewInputs) {
    Graph graph;
    const int32_t in = graph.input({1, 2, 3, 1});
    graph.model.outputs = {graph.op(OpKind::relu, {in}, {1, 2, 3, 1})};
    auto runtime = Runtime::create(graph.model);
    ASSERT_TRUE(runtime);
    for (float sign : {1.0f, -1.0f, 1.0f}) {
        for (std::size_t i = 0; i < 6; ++i) runtime->input(0)[i] = sign * static_cast<float>(i + 1);
        ASSERT_TRUE(runtime->run());
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(runtime->output(0)[i], sign > 0 ? static_cast<float>(i + 1) : 0.0f);
    }
}

}  // namespace
}  // namespace tessora::tflite
