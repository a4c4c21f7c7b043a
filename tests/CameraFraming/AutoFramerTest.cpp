/*
 * Drives an AutoFramer with invented face boxes and times in seconds, and checks which crop it
 * aims at and how it gets there. update() takes the boxes and decides on tracking, target and
 * release; advance() moves position and velocity toward the target like a spring and returns the
 * crop to show. The two calls keep separate times, so a test may send several updates first and
 * run the frames for the same span afterwards. The first advance() only starts the clock and moves
 * nothing, so tests that measure motion call it once beforehand. Several tests write target,
 * position or released directly to examine the spring without any face.
 */
#include "CameraFraming/AutoFramer.h"

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

constexpr double frame = 1.0 / 30;
constexpr double wide = 16.0 / 9.0;

FramingGeometry hd() { return FramingGeometry::make({1920, 1080}, wide).value(); }

// Square box given by its top left corner, so a change of size alone also shifts the centre;
// callers that want to keep the centre subtract size / 2 themselves.
FaceBox face(double x, double y, double size, FaceBox::Kind kind = FaceBox::Kind::face) {
    return {{x, y, size, size}, 0.9f, kind};
}

// A 120 px face near the middle of a 1920 × 1080 picture; at `normal` its crop is 428.57 high.
const FaceBox middleFace = face(900, 400, 120);
// The face centre (960, 460) lies at 42 % of the crop's height: 280 + 0.42 · 428.57 = 460. Across
// it is centred: 960 − 761.90 / 2 = 579.05. The values are rounded to two decimals, hence the
// tolerance of 0.006 where they are compared.
const cv::Rect2d middleCrop{579.05, 280, 761.90, 428.57};
// Unrounded, because the tests scale their moves by it and compare the results with limits given
// as fractions of the crop height.
constexpr double middleCropHeight = 120 / 0.28;

void expectRectNear(const cv::Rect2d& actual, const cv::Rect2d& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

// The form in which the framer keeps position and target: centre and height. The width is left out
// since it follows from the height and the aspect ratio.
AutoFramer::Vector vectorOf(const cv::Rect2d& rect) {
    return {rect.x + rect.width / 2, rect.y + rect.height / 2, rect.height};
}

// Advances in frame steps from `from` through `to` and returns the last crop.
cv::Rect2d run(AutoFramer& framer, double from, double to) {
    // Moves nothing when `from` is the time of the previous advance, so consecutive runs can share
    // their boundary.
    cv::Rect2d crop = framer.advance(from);
    // The times are summed and pick up rounding errors; without the 1e-9 the frame that should
    // land on `to` could be dropped and the crop would be one frame old.
    for (double t = from + frame; t <= to + 1e-9; t += frame) crop = framer.advance(t);
    return crop;
}

TEST(AutoFramerTest, OptionsDefaultsAndEqualityOverEveryField) {
    const AutoFramer::Options options;
    EXPECT_EQ(options.deadZone, 0.07);
    EXPECT_EQ(options.sizeDeadZone, 0.18);
    EXPECT_EQ(options.restThreshold, 0.012);
    EXPECT_EQ(options.settleTime, 1.2);
    EXPECT_EQ(options.holdTime, 2.0);
    EXPECT_EQ(options.releaseSettleTime, 3.0);
    EXPECT_TRUE(options.snapOnFirstFace);
    EXPECT_EQ(options.matchDistance, 1.2);
    EXPECT_EQ(AutoFramer(hd(), ZoomLevel::normal).options, options);

    // Each entry changes one field to a value other than its default. A field forgotten in the
    // comparison would leave the two options equal, and the message then gives its index.
    const std::function<void(AutoFramer::Options&)> changes[] = {
        [](auto& o) { o.deadZone = 0.08; },       [](auto& o) { o.sizeDeadZone = 0.2; },
        [](auto& o) { o.restThreshold = 0.02; },  [](auto& o) { o.settleTime = 1; },
        [](auto& o) { o.holdTime = 3; },          [](auto& o) { o.releaseSettleTime = 2; },
        [](auto& o) { o.snapOnFirstFace = false; }, [](auto& o) { o.matchDistance = 1; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        AutoFramer::Options changed;
        changes[i](changed);
        EXPECT_NE(changed, options) << "field " << i;
    }
}

TEST(AutoFramerTest, WithoutFacesShowsTheFullCropAndTheFirstEmptyUpdateReleases) {
    AutoFramer framer(hd(), ZoomLevel::normal);
    const cv::Rect2d full{0, 0, 1920, 1080};
    EXPECT_EQ(framer.currentCrop(), full);
    EXPECT_EQ(framer.targetCrop(), full);
    EXPECT_EQ(framer.advance(0), full);
    EXPECT_FALSE(framer.released);

    // The hold time protects a face already tracked. With none there is nothing to wait for, so
    // release comes at once; the target is the full crop already and the picture stays still.
    framer.update({}, 0);
    EXPECT_TRUE(framer.released);
    EXPECT_FALSE(framer.isTracking);
    EXPECT_FALSE(framer.trackedFace);
    EXPECT_EQ(run(framer, frame, 2), full);
}

// The snap belongs to the first face since construction or reset(). An earlier empty update does
// not use it up, even though it has released the framer, whereas a face returning after a release
// is glided to.
TEST(AutoFramerTest, FirstFaceIsFramedAtOnce) {
    struct Case {
        const char* what;
        std::function<void(AutoFramer&)> before;
        FramingGeometry geometry;
    };
    const FramingGeometry small = FramingGeometry::make({1280, 720}, wide).value();
    const Case cases[] = {
        {"new framer", [](AutoFramer&) {}, hd()},
        {"after an empty update and some frames",
         [](AutoFramer& f) {
             f.update({}, 0);
             run(f, 0, 1);
         },
         hd()},
        {"after reset",
         [](AutoFramer& f) {
             f.update({face(100, 100, 200)}, 0);
             run(f, 0, 1);
             f.reset();
         },
         hd()},
        {"after reset with a new geometry",
         [&](AutoFramer& f) {
             f.update({face(100, 100, 200)}, 0);
             run(f, 0, 1);
             f.reset(small);
         },
         small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoFramer framer(hd(), ZoomLevel::normal);
        c.before(framer);
        EXPECT_EQ(framer.geometry, c.geometry);
        EXPECT_FALSE(framer.trackedFace);
        framer.update({middleFace}, 1.5);
        const cv::Rect2d desired = c.geometry.desiredCrop(middleFace.rect, ZoomLevel::normal);
        // Exact equality is meant: after a snap, position and target coincide and the velocity is
        // zero, so the frame that follows must not shift the crop at all.
        EXPECT_EQ(framer.advance(1.5 + frame), desired);
        EXPECT_EQ(framer.velocity, AutoFramer::Vector{});
        EXPECT_TRUE(framer.isTracking);
        EXPECT_EQ(framer.trackedFace, middleFace.rect);
        EXPECT_EQ(framer.lastSeen, 1.5);
    }
    expectRectNear(hd().desiredCrop(middleFace.rect, ZoomLevel::normal), middleCrop, 0.006);

    // Without the snap the first face is glided to like any other.
    AutoFramer::Options options;
    // Starts the clock before the face arrives, so that the advance below covers one real frame.
    // With ω = 5.83 / 1.2 about 1.2 % of the way is done by then: the height falls from 1080 to
    // roughly 1072, far from the 428.57 a snap would give.
    options.snapOnFirstFace = false;
    AutoFramer gliding(hd(), ZoomLevel::normal, options);
    gliding.advance(0);
    gliding.update({middleFace}, 0);
    EXPECT_TRUE(gliding.following);
    const cv::Rect2d crop = gliding.advance(frame);
    EXPECT_GT(crop.height, middleCrop.height + 100);
    EXPECT_LT(crop.height, 1080);
}

TEST(AutoFramerTest, DeadZonesDecideWhatStartsFollowing) {
    struct Case {
        const char* what;
        double dx, dy;  // centre move, in crop heights
        double grow;    // face size factor
        bool follows;
    };
    // The limits are 0.07 crop heights for the centre and 0.18 for the size. A move of 0.05 is 21
    // px and stays inside, 0.10 is 43 px and leaves. Growth also shifts the crop centre, as the
    // face sits above it, but 20 % makes only about 7 px, or 0.016 heights, so the size alone
    // decides those rows.
    const Case cases[] = {
        {"5 % to the side", 0.05, 0, 1, false},
        {"10 % to the side", 0.10, 0, 1, true},
        {"5 % down", 0, 0.05, 1, false},
        {"10 % up", 0, -0.10, 1, true},
        {"15 % larger", 0, 0, 1.15, false},
        {"20 % larger", 0, 0, 1.20, true},
        // the desired crop stops at the minimum height, 16 % below the current one
        {"25 % smaller", 0, 0, 0.75, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoFramer framer(hd(), ZoomLevel::normal);
        framer.update({middleFace}, 0);
        const cv::Rect2d snapped = framer.advance(0);
        const AutoFramer::Vector rest = framer.target;

        // Scaled about the face centre (960, 460), so that `grow` does not add a sideways or
        // downward move of its own.
        const double size = 120 * c.grow;
        const FaceBox moved = face(960 + c.dx * middleCropHeight - size / 2,
                                   460 + c.dy * middleCropHeight - size / 2, size);
        framer.update({moved}, 0.1);
        EXPECT_EQ(framer.following, c.follows);
        const cv::Rect2d crop = run(framer, frame, 1);
        if (c.follows) {
            EXPECT_EQ(framer.target, vectorOf(hd().desiredCrop(moved.rect, ZoomLevel::normal)));
            EXPECT_NE(crop, snapped);
        } else {
            // Inside the dead zones the target itself must stay untouched, not merely be
            // approached slowly; otherwise small detector jitter would add up to a creeping
            // picture.
            EXPECT_EQ(framer.target, rest);
            EXPECT_EQ(crop, snapped);
        }
    }
}

TEST(AutoFramerTest, FollowingStopsWhenTwoDesiredCropsBarelyDiffer) {
    AutoFramer framer(hd(), ZoomLevel::normal);
    framer.update({middleFace}, 0);
    struct Step {
        double x;  // total centre move, in crop heights
        bool following;
        bool targetIsDesired;
    };
    // Two different comparisons are at work. While following, a new desired crop is compared with
    // the previous desired one against restThreshold 0.012; at rest it is compared with the target
    // against the dead zone 0.07. The last row is 0.135 − 0.125 = 0.01 from the target and
    // therefore starts nothing.
    const Step steps[] = {
        {0.10, true, true},    // leaves the dead zone
        {0.115, true, true},   // 1.5 % from the previous desired crop: still following
        {0.125, false, true},  // 1 %: taken, then rests
        {0.135, false, false}, // 1 % more stays inside the dead zone around the target
    };
    double t = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.x);
        const AutoFramer::Vector before = framer.target;
        const FaceBox moved = face(900 + step.x * middleCropHeight, 400, 120);
        framer.update({moved}, t += 0.1);
        const AutoFramer::Vector desired =
            vectorOf(hd().desiredCrop(moved.rect, ZoomLevel::normal));
        EXPECT_EQ(framer.following, step.following);
        EXPECT_EQ(framer.target, step.targetIsDesired ? desired : before);
        // Recorded on every update, also when the target is kept, so it cannot be used as a
        // substitute for the target.
        EXPECT_EQ(framer.lastDesired, desired);
    }
}

TEST(AutoFramerTest, LostFaceIsHeldAndMatchedOnlyNearItsOldPlace) {
    struct Case {
        const char* what;
        double jump;  // in face widths, when found again after 1.5 s
        bool matched;
    };
    // The limit is 1.2 · 120 = 144 px between centres: 1.1 widths are 132 px and match, 1.3 widths
    // are 156 px and do not.
    const Case cases[] = {
        {"found within 1.2 widths", 1.1, true},
        {"found beyond 1.2 widths", 1.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoFramer framer(hd(), ZoomLevel::normal);
        framer.update({middleFace}, 0);
        const cv::Rect2d snapped = framer.advance(0);
        for (double t = 0.1; t < 1.45; t += 0.1) {
            framer.update({}, t);
            EXPECT_FALSE(framer.isTracking);
            EXPECT_FALSE(framer.released);
            EXPECT_EQ(framer.trackedFace, middleFace.rect);
        }
        EXPECT_EQ(run(framer, frame, 1.5), snapped);

        const FaceBox found = face(900 + c.jump * 120, 400, 120);
        framer.update({found}, 1.5);
        EXPECT_EQ(framer.isTracking, c.matched);
        EXPECT_EQ(framer.trackedFace, c.matched ? found.rect : middleFace.rect);
        // A box that fails to match does not renew the time. The hold keeps counting from the last
        // real sighting at 0, which is why it has run out at 2.1 below although a face was in the
        // picture at 1.5.
        EXPECT_EQ(framer.lastSeen, c.matched ? 1.5 : 0);
        if (c.matched) continue;

        // Once the hold time has passed, the same box is taken as the largest face, without
        // passing through the whole picture.
        framer.update({found}, 2.1);
        EXPECT_TRUE(framer.isTracking);
        EXPECT_FALSE(framer.released);
        EXPECT_EQ(framer.trackedFace, found.rect);
    }
}

TEST(AutoFramerTest, FaceAwayLongerThanTheHoldTimeGlidesBackToTheWholePicture) {
    // Off the middle, so that every component has a way to go back.
    const FaceBox leftFace = face(600, 300, 120);
    // The middle face would not do here: its crop centre has x = 960 like the full crop, so the
    // fraction of the way left in x would be 0 / 0.
    AutoFramer framer(hd(), ZoomLevel::normal);
    framer.update({leftFace}, 0);
    const cv::Rect2d snapped = framer.advance(0);
    // Multiplied rather than summed, since a running sum of 0.1 could end slightly above 2 and
    // release too early; 20 · 0.1 gives exactly 2.0, the last time still held.
    for (int i = 1; i <= 20; ++i) {
        framer.update({}, i * 0.1);
        EXPECT_FALSE(framer.released) << i * 0.1;
    }
    // Exactly 2 s is still held.
    framer.update({}, 2.0);
    EXPECT_FALSE(framer.released);
    EXPECT_EQ(run(framer, frame, 2.1), snapped);

    // Release drops the whole tracking state and sets only the target to the full crop. The
    // position stays, so the way back is a glide.
    framer.update({}, 2.1);
    EXPECT_TRUE(framer.released);
    EXPECT_FALSE(framer.trackedFace);
    EXPECT_FALSE(framer.following);
    EXPECT_FALSE(framer.lastDesired);
    const AutoFramer::Vector full = vectorOf(hd().fullCrop());
    EXPECT_EQ(framer.target, full);
    const AutoFramer::Vector start = framer.position;

    // A further empty update changes nothing.
    framer.update({}, 2.2);
    EXPECT_TRUE(framer.released);
    EXPECT_EQ(framer.target, full);

    // Released, the spring settles in 3 s: 98 % of the way after 3 s, not after 1.2 s.
    run(framer, 2.1, 3.3);
    // After 1.2 s with ω = 5.83 / 3, ωt is 2.33 and (1 + 2.33) · e^−2.33 ≈ 0.32 is left, so about
    // 68 % is done. The tracking settle time would already have reached 98 % and broken the upper
    // limit.
    EXPECT_GT((framer.position.height - start.height) / (full.height - start.height), 0.5);
    EXPECT_LT((framer.position.height - start.height) / (full.height - start.height), 0.9);
    run(framer, 3.3, 5.1);
    for (double AutoFramer::Vector::* c : {&AutoFramer::Vector::x, &AutoFramer::Vector::y,
                                           &AutoFramer::Vector::height}) {
        EXPECT_NEAR((framer.position.*c - full.*c) / (start.*c - full.*c), 0.0201, 0.0005);
    }

    // A face after a release is glided to, not snapped.
    framer.update({leftFace}, 5.2);
    EXPECT_FALSE(framer.released);
    EXPECT_TRUE(framer.following);
    EXPECT_EQ(framer.target, vectorOf(snapped));
    EXPECT_GT(framer.advance(5.2 + frame).height, snapped.height + 100);
}

TEST(AutoFramerTest, ChoosesTheLargestFaceFirstThenTheNearestToTheTrackedOne) {
    AutoFramer framer(hd(), ZoomLevel::normal);
    const FaceBox small = face(300, 300, 100);
    const FaceBox large = face(1200, 300, 150);
    framer.update({small, large}, 0);
    EXPECT_EQ(framer.trackedFace, large.rect);

    // The tracked face shrank a little and another, larger face appeared next to the first.
    const FaceBox tracked = face(1210, 310, 130);
    const FaceBox larger = face(250, 250, 250);
    framer.update({larger, tracked}, 0.1);
    EXPECT_EQ(framer.trackedFace, tracked.rect);

    // Equally near or equally large: the earlier box wins.
    AutoFramer fresh(hd(), ZoomLevel::normal);
    fresh.update({face(100, 100, 100), face(1000, 100, 100)}, 0);
    EXPECT_EQ(fresh.trackedFace, face(100, 100, 100).rect);
    // Centres at x = 100 and 200 are both 50 px from the tracked 150 and within the match distance
    // of 120 px, so only the order of the boxes is left to decide.
    fresh.update({face(50, 100, 100), face(150, 100, 100)}, 0.1);
    EXPECT_EQ(fresh.trackedFace, face(50, 100, 100).rect);
}

TEST(AutoFramerTest, UpperBodiesCountOnlyWithoutAFace) {
    const FaceBox body = face(1000, 100, 600, FaceBox::Kind::upperBody);
    const FaceBox smallFace = face(200, 200, 80);
    AutoFramer framer(hd(), ZoomLevel::normal);
    framer.update({body, smallFace}, 0);
    EXPECT_EQ(framer.trackedFace, smallFace.rect);

    AutoFramer bodies(hd(), ZoomLevel::normal);
    const FaceBox larger = face(100, 100, 700, FaceBox::Kind::upperBody);
    bodies.update({body, larger}, 0);
    // What is tracked is the face area derived from the body box, not the box itself, so later
    // distances and crops refer to a face in both kinds.
    EXPECT_EQ(bodies.trackedFace, larger.faceRect());
}

// One step covers at most 0.5 s. The pause of 5 s therefore moves the crop just as far as a step
// to 10.5, while the clock still jumps to 15 and the remainder is not made up later.
TEST(AutoFramerTest, StepIsCappedAfterAPauseAndRepeatedTimesDoNotMove) {
    const auto moving = [] {
        AutoFramer framer(hd(), ZoomLevel::normal);
        framer.target = {700, 400, 500};
        framer.advance(10);
        return framer;
    };
    AutoFramer paused = moving();
    AutoFramer halfSecond = moving();
    paused.advance(15);
    halfSecond.advance(10.5);
    EXPECT_EQ(paused.position, halfSecond.position);
    EXPECT_EQ(paused.velocity, halfSecond.velocity);
    EXPECT_EQ(paused.lastAdvance, 15);

    const AutoFramer::Vector position = paused.position;
    const cv::Rect2d crop = paused.currentCrop();
    EXPECT_EQ(paused.advance(15), crop);
    EXPECT_EQ(paused.position, position);
    // A time going backwards does not move either.
    EXPECT_EQ(paused.advance(14), crop);
    EXPECT_EQ(paused.position, position);
}

// x'' = −2ωx' − ω²x in fine fourth-order Runge–Kutta steps, on its own.
std::array<double, 2> integrate(double offset, double speed, double omega, double duration) {
    // Rounded up, and the step length then derived from the count, so that the last step ends
    // exactly on `duration` and h never exceeds 1e-4.
    const int steps = static_cast<int>(std::ceil(duration / 1e-4));
    const double h = duration / steps;
    const auto accel = [omega](double x, double v) { return -2 * omega * v - omega * omega * x; };
    double x = offset;
    double v = speed;
    for (int i = 0; i < steps; ++i) {
        const double k1x = v, k1v = accel(x, v);
        const double k2x = v + h / 2 * k1v, k2v = accel(x + h / 2 * k1x, v + h / 2 * k1v);
        const double k3x = v + h / 2 * k2v, k3v = accel(x + h / 2 * k2x, v + h / 2 * k2v);
        const double k4x = v + h * k3v, k4v = accel(x + h * k3x, v + h * k3v);
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return {x, v};
}

TEST(AutoFramerTest, AdvanceFollowsTheCriticallyDampedSpring) {
    struct Case {
        const char* what;
        bool released;
        double settleTime;
        double step;
        double omega;
    };
    // ω is 5.83 divided by the settle time in force. The released row takes releaseSettleTime 3.0
    // and must ignore the 1.2 given; the last row would divide by zero without the floor and gets
    // ω = 116.6.
    const Case cases[] = {
        {"tracking, frame steps", false, 1.2, frame, 5.83 / 1.2},
        {"released, uneven steps", true, 1.2, 0.07, 5.83 / 3.0},
        {"settle time floored at 0.05 s", false, 0, 0.01, 5.83 / 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoFramer::Options options;
        options.settleTime = c.settleTime;
        AutoFramer framer(hd(), ZoomLevel::normal, options);
        framer.released = c.released;
        framer.position = {1000, 500, 600};
        framer.target = {900, 450, 500};
        framer.velocity = {300, -200, 50};
        const AutoFramer::Vector p0 = framer.position;
        const AutoFramer::Vector v0 = framer.velocity;
        // Starts the clock at 0 and must leave the position and speed set above as they are,
        // because the reference integrates from exactly these values.
        framer.advance(0);
        int n = 0;
        for (double t = c.step; t <= 1.5; t += c.step) {
            framer.advance(t);
            // The reference is integrated anew from 0 for each comparison, up to 15,000 steps per
            // component, so only every fifth advance is checked. Errors of the skipped steps would
            // still show, as each advance builds on the one before.
            if (++n % 5 != 0) continue;
            for (double AutoFramer::Vector::* m : {&AutoFramer::Vector::x, &AutoFramer::Vector::y,
                                                   &AutoFramer::Vector::height}) {
                const auto [x, v] = integrate(p0.*m - framer.target.*m, v0.*m, c.omega, t);
                EXPECT_NEAR(framer.position.*m - framer.target.*m, x, 1e-6) << t;
                EXPECT_NEAR(framer.velocity.*m, v, 1e-5) << t;
            }
        }
    }
}

TEST(AutoFramerTest, StepFromRestIsNinetyEightPercentDoneAfterSettle) {
    // Multiples of a frame: 36, 12 and 90 frames. run() must end on the settle time itself, which
    // the assertion on lastAdvance makes sure of before the remainder is judged.
    for (const double settle : {1.2, 0.4, 3.0}) {
        SCOPED_TRACE(settle);
        AutoFramer::Options options;
        options.settleTime = settle;
        AutoFramer framer(hd(), ZoomLevel::normal, options);
        framer.target = {700, 400, 500};
        const AutoFramer::Vector start = framer.position;
        run(framer, 0, settle);
        ASSERT_NEAR(*framer.lastAdvance, settle, 1e-9);
        for (double AutoFramer::Vector::* m : {&AutoFramer::Vector::x, &AutoFramer::Vector::y,
                                               &AutoFramer::Vector::height}) {
            const double left =
                (framer.position.*m - framer.target.*m) / (start.*m - framer.target.*m);
            // From rest the spring leaves (1 + ωt) · e^(−ωt) of the way. At the settle time ωt is
            // 5.83 whatever the settle time is, so 6.83 · e^−5.83 ≈ 0.0201 remains.
            EXPECT_NEAR(left, (1 + 5.83) * std::exp(-5.83), 1e-9);
            EXPECT_NEAR(left, 0.0201, 0.0001);
        }
    }
}

TEST(AutoFramerTest, SetZoomRetargetsATrackedFaceOnly) {
    AutoFramer framer(hd(), ZoomLevel::normal);
    framer.update({middleFace}, 0);
    const cv::Rect2d snapped = framer.advance(0);
    // A new level replaces the target directly, past the dead zones and without entering the
    // following state. lastDesired changes with it, so the next update is compared with a crop of
    // the new level rather than the old one.
    framer.setZoom(ZoomLevel::tight);
    const AutoFramer::Vector tight = vectorOf(hd().desiredCrop(middleFace.rect, ZoomLevel::tight));
    EXPECT_EQ(framer.zoom, ZoomLevel::tight);
    EXPECT_EQ(framer.target, tight);
    EXPECT_EQ(framer.lastDesired, tight);
    EXPECT_FALSE(framer.following);
    EXPECT_EQ(framer.currentCrop(), snapped);  // glides, no jump
    const cv::Rect2d next = framer.advance(frame);
    EXPECT_LT(next.height, snapped.height);
    EXPECT_GT(next.height, tight.height);

    // The same level again changes nothing.
    framer.target = {1, 2, 3};
    framer.setZoom(ZoomLevel::tight);
    EXPECT_EQ(framer.target, (AutoFramer::Vector{1, 2, 3}));

    // Released, only the level for the next face changes.
    AutoFramer released(hd(), ZoomLevel::normal);
    released.update({middleFace}, 0);
    // 2.5 s after the last sighting is beyond the hold time of 2 s, so this single empty update
    // releases.
    released.update({}, 2.5);
    ASSERT_TRUE(released.released);
    released.setZoom(ZoomLevel::wide);
    EXPECT_EQ(released.zoom, ZoomLevel::wide);
    EXPECT_EQ(released.target, vectorOf(hd().fullCrop()));
    released.update({middleFace}, 3);
    EXPECT_EQ(released.target, vectorOf(hd().desiredCrop(middleFace.rect, ZoomLevel::wide)));
}

TEST(AutoFramerTest, TargetCropIsUnclampedWhileTheCurrentCropIsClamped) {
    AutoFramer framer(hd(), ZoomLevel::normal);
    framer.target = {100, 100, 400};
    framer.position = framer.target;
    // The width is 400 · 16 / 9 = 711.1, so the target crop would begin at x = −255.6 and y =
    // −100. The current crop keeps its size and is pushed to the corner (0, 0).
    expectRectNear(framer.targetCrop(), {100 - 400 * wide / 2, -100, 400 * wide, 400}, 1e-9);
    expectRectNear(framer.currentCrop(), {0, 0, 400 * wide, 400}, 1e-9);
    framer.advance(0);
    framer.advance(1);
    // If clamping wrote back into the position, it would differ from the target, and the spring
    // would keep pulling against the picture's edge.
    EXPECT_EQ(framer.position, (AutoFramer::Vector{100, 100, 400}));  // never clamped itself
}

}  // namespace
}  // namespace tessora
