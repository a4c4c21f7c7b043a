// The hearing output's render function over two rings and a mixer, and its stream's life
// without a PipeWire daemon.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/HoerAusgabe.h"
#include "NorvKamera/interpreter/HandQueue.h"

namespace tessora {
namespace {

constexpr std::int64_t n = 480;

// A ramp that the mixer passes unchanged while no voice sounds (far below its limiter).
std::vector<float> rampe(std::int64_t anzahl, float start = 0) {
    std::vector<float> werte(static_cast<std::size_t>(anzahl));
    for (std::int64_t i = 0; i < anzahl; ++i) {
        werte[static_cast<std::size_t>(i)] = start + 1e-5f * static_cast<float>(i);
    }
    return werte;
}

// Both rings hold 131072 samples, well above the largest write here (10000), so no test loses
// samples to a full ring.
struct Aufbau {
    TonRing original{131072};
    TonRing stimme{131072};
    // The mixer runs at 48000 Hz with a level of 10^(-15/20), about 0.178, which is -15 dB as an
    // amplitude factor.
    std::shared_ptr<VoiceOverMischer> mischer = std::make_shared<VoiceOverMischer>(
        48000.0, std::make_shared<VoiceOverMischer::Pegel>(std::pow(10.0f, -15.0f / 20)),
        VoiceOverMischer::Werte{});

    // The tests read positions back from original and stimme after rendering, so the binding has
    // to refer to these rings rather than to copies, and the Aufbau must outlive it.
    HoerAusgabe::Bindung bindung(bool hoerbar) {
        return {.originalHoerbar = hoerbar,
                .originalRing = original,
                .maxRueckstand = HoerAusgabe::maxRueckstand,
                .mischer = *mischer,
                .stimmRing = stimme};
    }
};

// With 10000 samples waiting and a cap of 5760, the oldest 10000 - 5760 = 4240 are dropped, then
// 480 are played, which leaves the read position at 4720. At exactly 5760 nothing is dropped. With
// 100 waiting, samples 100 to 479 of the buffer must be zero.
TEST(HoerAusgabeTest, AudibleOriginalKeepsAtMostTheBacklogAndPadsWithSilence) {
    struct Fall {
        const char* name;
        std::int64_t wartend;
        std::int64_t uebersprungen;  // oldest samples dropped before reading
        std::int64_t gespielt;       // samples of the original in the buffer
    };
    for (const Fall& fall : {Fall{"backlog over the cap", 10000, 4240, n},
                             Fall{"exactly the cap", 5760, 0, n},
                             Fall{"fewer than the buffer", 100, 0, 100},
                             Fall{"nothing", 0, 0, 0}}) {
        SCOPED_TRACE(fall.name);
        Aufbau a;
        // The ramp starts at 0.01 so that no source sample equals the zero used as padding; a ramp
        // from 0 could not tell its first sample from silence.
        const auto quelle = rampe(fall.wartend, 0.01f);
        a.original.write(quelle.data(), fall.wartend);
        // Prefilling with 9.0 exposes samples that rendering leaves unwritten, since neither the
        // ramp nor silence has that value.
        std::vector<float> out(n, 9.0f);
        float* const puffer[] = {out.data()};
        HoerAusgabe::rendere(a.bindung(true), puffer, n, 0);

        EXPECT_EQ(a.original.readPos(), fall.uebersprungen + fall.gespielt);
        for (std::int64_t i = 0; i < n; ++i) {
            const float erwartet =
                i < fall.gespielt ? quelle[static_cast<std::size_t>(fall.uebersprungen + i)] : 0;
            ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(i)], erwartet) << "sample " << i;
        }
    }
}

// All 3000 samples of the original must go although one buffer takes 480, so that switching it
// back on does not play old sound. 3000 is below the backlog cap, so the cap alone would not
// explain the empty ring.
TEST(HoerAusgabeTest, SilentOriginalIsDrainedAndOnlyTheVoiceIsHeard) {
    Aufbau a;
    const auto quelle = rampe(3000, 0.2f);
    a.original.write(quelle.data(), 3000);
    const std::vector<float> stimme(n, 0.25f);
    a.stimme.write(stimme.data(), n);

    std::vector<float> out(n, 9.0f);
    float* const puffer[] = {out.data()};
    HoerAusgabe::rendere(a.bindung(false), puffer, n, 0);

    EXPECT_EQ(a.original.available(), 0);
    EXPECT_EQ(a.stimme.available(), 0);
    for (const float s : out) {
        ASSERT_FLOAT_EQ(s, 0.25f);
    }
}

// The null entry between two valid planes checks that a gap is skipped without ending the copy:
// the third plane must still match the first.
TEST(HoerAusgabeTest, EveryFurtherPlaneGetsTheSameSamplesAndMissingPlanesAreLeftAlone) {
    Aufbau a;
    const auto quelle = rampe(n, 0.05f);
    a.original.write(quelle.data(), n);
    std::vector<float> links(n, 9.0f);
    std::vector<float> rechts(n, 9.0f);
    float* const puffer[] = {links.data(), nullptr, rechts.data()};
    HoerAusgabe::rendere(a.bindung(true), puffer, n, 0);
    EXPECT_EQ(links, rechts);
    EXPECT_FLOAT_EQ(links[10], quelle[10]);

    // No memory behind the first plane: nothing is read, nothing is written.
    a.original.write(quelle.data(), n);
    // The first render used up its 480 samples, so the 480 still available afterwards are exactly
    // the second write, untouched. The valid second plane does not help, because the first one
    // decides whether anything is rendered.
    float* const ohne[] = {nullptr, rechts.data()};
    HoerAusgabe::rendere(a.bindung(true), ohne, n, 0);
    EXPECT_EQ(a.original.available(), n);
    // An empty plane list counts like a missing first plane and must not consume the ring either.
    HoerAusgabe::rendere(a.bindung(true), {}, n, 0);
    EXPECT_EQ(a.original.available(), n);
}

TEST(HoerAusgabeTest, TheBuffersHostTimeReachesTheVoiceRing) {
    Aufbau a;
    const std::vector<float> stimme(n, 0.1f);
    a.stimme.write(stimme.data(), n);
    std::vector<float> out(n);
    float* const puffer[] = {out.data()};
    HoerAusgabe::rendere(a.bindung(true), puffer, n, 1234.5);
    // The ring keeps the host time as the bit pattern of a double, so it is cast back before
    // comparing. Together with the anchor 0 this says that sample 0 of the voice was read for time
    // 1234.5.
    EXPECT_EQ(std::bit_cast<double>(a.stimme.readHostBits()), 1234.5);
    EXPECT_EQ(a.stimme.readAnchor(), 0);
}

TEST(HoerAusgabeTest, BufferTimeIsNowPlusTheDelayOrNoneWithoutAClock) {
    // 480 ticks of 1/48000 s are 10 ms after now.
    EXPECT_DOUBLE_EQ(*HoerAusgabe::pufferZeit(5'000'000'000, 480, 1, 48000), 5.01);
    // A delay of zero is valid and gives the time stamp itself, 2.5 s; it must not be confused
    // with a missing clock.
    EXPECT_DOUBLE_EQ(*HoerAusgabe::pufferZeit(2'500'000'000, 0, 1, 44100), 2.5);
    EXPECT_FALSE(HoerAusgabe::pufferZeit(0, 480, 1, 48000)) << "no time stamp from the graph";
    EXPECT_FALSE(HoerAusgabe::pufferZeit(5'000'000'000, 480, 0, 0)) << "rate unknown";
    // A denominator of zero has to be caught before the division.
    EXPECT_FALSE(HoerAusgabe::pufferZeit(5'000'000'000, 480, 1, 0));
}

// Points every PipeWire client of this process at a daemon that does not exist.
class OhneDaemon {
public:
    // The environment belongs to the whole process, so the old values are saved before they are
    // overwritten, and an instance must exist before the first attempt to connect.
    OhneDaemon() {
        for (const char* name : {"PIPEWIRE_REMOTE", "XDG_RUNTIME_DIR"}) {
            const char* alt = std::getenv(name);
            // A variable that was not set is kept as nullopt, distinct from one set to an empty
            // string, so that the destructor can unset it again.
            m_alt.push_back(alt ? std::optional<std::string>(alt) : std::nullopt);
        }
        // The process id keeps test processes running at the same time from sharing, and deleting,
        // one directory.
        m_ordner = std::filesystem::temp_directory_path() /
                   ("tessora-hoeren-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_ordner);
        ::setenv("PIPEWIRE_REMOTE", "tessora-kein-daemon", 1);
        ::setenv("XDG_RUNTIME_DIR", m_ordner.c_str(), 1);
    }
    ~OhneDaemon() {
        // Saved values are matched by index, so this order must stay the same as in the
        // constructor's loop.
        const char* namen[] = {"PIPEWIRE_REMOTE", "XDG_RUNTIME_DIR"};
        for (std::size_t i = 0; i < 2; ++i) {
            if (m_alt[i])
                ::setenv(namen[i], m_alt[i]->c_str(), 1);
            else
                ::unsetenv(namen[i]);
        }
        // The overload with an error code reports a failed removal without throwing, which would
        // end the program inside a destructor.
        std::error_code egal;
        std::filesystem::remove_all(m_ordner, egal);
    }

private:
    std::vector<std::optional<std::string>> m_alt;
    std::filesystem::path m_ordner;
};

TEST(HoerAusgabeTest, StoppingWithoutStartOrTwiceIsHarmlessAndAFailedStartSaysWhy) {
    Aufbau a;
    test::HandQueue haupt("main");
    const auto ausgabe =
        std::make_shared<HoerAusgabe>(a.mischer, true, a.original, a.stimme, haupt);
    ausgabe->stoppe();
    ausgabe->stoppe();
    EXPECT_FALSE(ausgabe->gestartet());

    OhneDaemon ohne;
    const auto ergebnis = ausgabe->starte();
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error().art, ZudadavizerFehler::Art::coreAudio);
    EXPECT_NE(ergebnis.error().errorDescription().find("fehlgeschlagen (PipeWire -"),
              std::string::npos)
        << ergebnis.error().errorDescription();
    EXPECT_FALSE(ausgabe->gestartet());
    ausgabe->stoppe();
    // pumpe returns how much work it ran, so 0 shows that neither the failed start nor the stops
    // left anything on the main queue.
    EXPECT_EQ(haupt.pumpe(), 0) << "a failed start asks for no reconnect";
}

}  // namespace
}  // namespace tessora
