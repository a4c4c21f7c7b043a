#pragma once
// The camera extension's installer: publishes the extension's state for the setup guide and the
// panel. This is the least layer until the onboarding and setup subsystem arrives: the extension
// is a user service that nothing installs yet, so refresh() always answers notInstalled, activate
// and remove only log, and the two swap flags stay false. Thread: main. Nothing fails.

#include <functional>
#include <optional>
#include <string>

#include <QObject>

namespace tessora {

class ExtensionInstaller final : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind {
            enabled,             // text: the version
            failed,              // text: what failed
            unknown,
            notInstalled,
            activating,
            awaitingApproval,
            removedAfterReboot,
        };
        Kind kind = Kind::unknown;
        std::string text{};

        bool operator==(const State&) const = default;
    };

    explicit ExtensionInstaller(QObject* parent = nullptr);

    const State& state() const { return m_state; }
    bool getauschtInDiesemLauf() const { return false; }
    bool alteWartetAufNeustart() const { return false; }

    // The state becomes notInstalled; `completion` runs later on the main queue.
    void refresh(std::function<void()> completion);
    void activate();
    void remove();
    // Completes with no text: there is no extension to remove.
    void removeThen(std::function<void(std::optional<std::string> error)> completion);

Q_SIGNALS:
    void stateChanged();
    // Any published field changed.
    void changed();

private:
    void setState(State state);

    State m_state;
};

}  // namespace tessora
