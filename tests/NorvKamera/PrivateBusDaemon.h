#pragma once
// A dbus-daemon of the test's own that plays the system bus (logind and its kin are served on
// it by the tests), with Qt connections to it under names the daemon's owner tracks. Started
// through posix_spawn rather than QProcess's fork: the thread sanitizer refuses a child that a
// multi-threaded process forked and that then starts threads. The daemon goes with its owner
// (terminated and reaped), before its folder. Thread: the test's.

#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QString>

#include "NorvKamera/app/ScratchFolder.h"
#include "base/Process.h"

namespace tessora::test {

class PrivateBusDaemon {
public:
    PrivateBusDaemon() {
        const std::string socket = (m_folder.path() / "bus").string();
        base::SpawnOptions options;
        options.executable = "/usr/bin/dbus-daemon";
        options.arguments = {"--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + socket, "--print-address=1"};
        options.environment = base::copyEnvironment();
        auto daemon = base::ChildProcess::spawn(options);
        if (!daemon) return;
        m_daemon = std::move(*daemon);
        // The daemon prints its address once it accepts connections.
        std::string line;
        pollfd ready{.fd = m_daemon.stdoutFd(), .events = POLLIN, .revents = 0};
        while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 30000) > 0) {
            char chunk[256];
            const ssize_t n = ::read(m_daemon.stdoutFd(), chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
        if (const auto end = line.find('\n'); end != std::string::npos)
            m_address = QString::fromStdString(line.substr(0, end)).trimmed();
    }
    ~PrivateBusDaemon() {
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
    }
    PrivateBusDaemon(const PrivateBusDaemon&) = delete;
    PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

    bool running() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }

    QDBusConnection connect(const QString& name) {
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(m_address, name);
    }
    // Under a name of its own.
    QDBusConnection connect() {
        return connect(QStringLiteral("tessora-test-%1").arg(m_connections.size()));
    }

private:
    ScratchFolder m_folder;
    base::ChildProcess m_daemon;
    QString m_address;
    std::vector<QString> m_connections;
};

}  // namespace tessora::test
