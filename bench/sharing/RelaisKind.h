#pragma once
// teilen-relay as a child process of a benchmark, on a free loopback port: its base address from
// its first line, the rest of its output drained so its pipe never fills. Also a wait that keeps
// Qt's events moving, for the relay sockets.

#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/Process.h"

namespace tessora::bench {

// teilen-relay beside the benchmark's folder, as the build lays them out.
inline std::filesystem::path relaisProgramm() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "teilen-relay";
}

// A QCoreApplication for the relay sockets, made once.
inline void qtAnwendung() {
    static int argc = 1;
    static char name[] = "bench_sharing";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) static QCoreApplication app(argc, argv);
}

template <class Bedingung>
bool warte(Bedingung bedingung, std::chrono::seconds frist = std::chrono::seconds(30)) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

class RelaisKind {
public:
    RelaisKind() {
        auto kind = base::ChildProcess::spawn({.executable = relaisProgramm().string(),
                                               .arguments = {"--port", "0"},
                                               .stdoutMode = base::StreamMode::pipe,
                                               .stderrMode = base::StreamMode::null});
        if (!kind) return;
        m_kind.emplace(std::move(*kind));
        std::string zeile;
        char c = 0;
        while (::read(m_kind->stdoutFd(), &c, 1) == 1 && c != '\n') zeile += c;
        const std::string praefix = "teilen-relay: ";
        if (zeile.rfind(praefix, 0) == 0) m_basis = zeile.substr(praefix.size());
        // The reader owns the pipe's end; it sees the end of file once the child is gone.
        m_leser = std::thread([fd = m_kind->takeStdout()] {
            char puffer[4096];
            while (::read(fd.get(), puffer, sizeof puffer) > 0) {
            }
        });
    }
    ~RelaisKind() {
        m_kind.reset();  // ends the child, which closes the pipe the reader waits on
        if (m_leser.joinable()) m_leser.join();
    }
    RelaisKind(const RelaisKind&) = delete;
    RelaisKind& operator=(const RelaisKind&) = delete;

    // Empty when the relay did not start.
    const std::string& basis() const { return m_basis; }

private:
    std::optional<base::ChildProcess> m_kind;
    std::string m_basis;
    std::thread m_leser;
};

}  // namespace tessora::bench
