// The history file is rewritten whole on every change, on the main thread, and read once per
// start: one write and one load of a full history (50 entries with 20 replies of 2 KB each),
// and one parse of a service date, which every reply's times go through. The two file figures
// close the output as ZIEL lines.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackHistoryFile.h"
#include "base/Log.h"

namespace {

using namespace tessora;
using namespace tessora::feedback;
namespace fs = std::filesystem;

constexpr double fileGoalMs = 30;

FeedbackHistoryState fullHistory() {
    FeedbackHistoryState state;
    std::int64_t messageID = 1;
    for (std::int64_t ticket = 1; ticket <= 50; ++ticket) {
        FeedbackHistoryEntry entry;
        entry.id = base::Uuid::random();
        entry.sentAt = 1714557600 + double(ticket);
        entry.category = "bug";
        entry.body = "Kamera/Bild friert ein nach dem Aufwachen, Ticket " + std::to_string(ticket);
        entry.email = "a@b.example";
        entry.ticketID = ticket;
        entry.status = "open";
        for (int i = 0; i < 20; ++i) {
            FeedbackMessage reply;
            reply.id = messageID++;
            reply.ticketID = ticket;
            reply.body = std::string(2048, char('a' + i));
            reply.senderType = "agent";
            reply.createdAt = "2024-05-01T10:00:00Z";
            entry.remoteReplyIDs.push_back(reply.id);
            entry.replies.push_back(std::move(reply));
        }
        entry.seenReplyIDs = {entry.remoteReplyIDs.begin(), entry.remoteReplyIDs.begin() + 10};
        state.entries.push_back(std::move(entry));
    }
    return state;
}

// A folder of its own under the temporary folder, removed at the end.
struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tessora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Scratch() {
        std::error_code error;
        if (!path.empty()) fs::remove_all(path, error);
    }
    fs::path path;
};

std::optional<double> writeMs;
std::optional<double> loadMs;

// The mean of the run, in milliseconds.
void keep(std::optional<double>& figure, benchmark::State& state, double seconds) {
    if (state.iterations() > 0) figure = seconds * 1000.0 / double(state.iterations());
}

void writeFile(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.path / "feedback-history.json";
    const FeedbackHistoryState history = fullHistory();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!FeedbackHistoryFile::write(path, history)) {
            state.SkipWithError("nicht geschrieben");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["bytes"] = double(fs::file_size(path));
    keep(writeMs, state, seconds);
}

void loadFile(benchmark::State& state) {
    // Each load logs its line; kept in memory here so the figures stay readable.
    const base::LogCapture quiet;
    const Scratch scratch;
    const fs::path path = scratch.path / "feedback-history.json";
    if (!FeedbackHistoryFile::write(path, fullHistory())) {
        state.SkipWithError("nicht geschrieben");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto loaded = FeedbackHistoryFile::read(path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (loaded.state.entries.size() != 50) {
            state.SkipWithError("nicht gelesen");
            return;
        }
        benchmark::DoNotOptimize(loaded.state.entries.data());
    }
    keep(loadMs, state, seconds);
}

void parseDate(benchmark::State& state) {
    const std::string text = "2024-05-01T10:00:00.123+02:00";
    for (auto _ : state) {
        auto parsed = FeedbackDateParser::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
}

BENCHMARK(writeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(loadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(parseDate)->Unit(benchmark::kNanosecond);

// Printed when the program ends, after the benchmark's own output.
struct GoalLines {
    ~GoalLines() {
        const auto line = [](const char* figure, const std::optional<double>& ms) {
            if (!ms) return;
            std::printf("ZIEL bench_NorvFeedbackKit %s: %.2f ms (Ziel ≤ %.0f ms) %s\n", figure, *ms,
                        fileGoalMs, *ms <= fileGoalMs ? "erreicht" : "verfehlt");
        };
        std::printf("\n");
        line("writeFile", writeMs);
        line("loadFile", loadMs);
    }
} goalLines;

}  // namespace
