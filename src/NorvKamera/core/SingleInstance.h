#pragma once
// One Tessora per user: the first launch holds $XDG_RUNTIME_DIR/tessora/app.lock and listens on
// app.sock (user-only); a later launch hands its links over that socket and ends. Only the same
// user is heard, one line of at most 64 KiB with at most 16 addresses of at most 2048 bytes, in
// strict JSON; anything else is closed and logged and changes nothing. Addresses are never
// logged. Thread: main (claim before the event loop runs; the server works in it).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "base/UniqueFd.h"

class QLocalServer;
class QLocalSocket;

namespace tessora {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    struct Limits {
        std::size_t lineBytes = 64 * 1024;
        std::size_t addresses = 16;
        std::size_t addressBytes = 2048;
        // How long a second launch tries to reach the first, and then waits for its answer.
        double connectSeconds = 1.0;
        double answerSeconds = 5.0;
    };

    struct Result {
        enum class Kind {
            first,       // this process is the one instance: `instance` listens
            handedOver,  // the running instance took the links: exit 0
            failed,      // it runs but did not take them: print `message`, exit 1
            unavailable  // no single instance on this system (logged): run without
        };
        Kind kind = Kind::unavailable;
        // failed: the whole line for standard error.
        std::string message;
        // first: holds the lock and the socket for the process's life.
        std::unique_ptr<SingleInstance> instance;
    };

    static Result claim(const std::optional<std::filesystem::path>& runtimeDir,
                        const std::vector<std::string>& urls);
    // The launch arguments that are addresses (they contain "://"), in their order.
    static std::vector<std::string> linksIn(const std::vector<std::string>& arguments);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The addresses of each accepted hand-off; an empty list asks to show the panel. Set it
    // before the event loop runs.
    std::function<void(std::vector<std::string> urls)> onLinks;

    const std::filesystem::path& socketPath() const { return m_socketPath; }

private:
    SingleInstance(base::UniqueFd lock, std::filesystem::path socketPath);

    bool listen();
    void accept();
    void receive(QLocalSocket* socket);
    void refuse(QLocalSocket* socket, const std::string& why);

    base::UniqueFd m_lock;
    const std::filesystem::path m_socketPath;
    const Limits m_limits{};
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace tessora
