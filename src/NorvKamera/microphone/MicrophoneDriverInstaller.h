#pragma once
// Puts the virtual microphone's PipeWire module into the user's own daemon and takes it out
// again: the module folder under the data home, a pipewire.conf.d fragment that loads it, and a
// systemd drop-in that adds the folder to PIPEWIRE_MODULE_DIR; every change ends with a restart
// of the user's PipeWire services. Everything runs as the user: files are written by the
// program, the restart is an argument vector, no shell and no administrator rights.
// Thread: main.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

namespace tessora {

// Restarts the user's PipeWire services; the installer's production restart runs
// `systemctl --user` twice, tests and mic-probe --restart pass their own.
class PipeWireRestart {
public:
    virtual ~PipeWireRestart() = default;
    // Empty on success, else the German step text ("systemctl --user restart endete mit
    // Status 1"); `code` receives the exit status or errno.
    virtual std::optional<std::string> restart(long& code) = 0;
};

// Runs commands one after another, each an argument vector (no shell) with exactly the given
// environment; the first that fails stops the rest and its label names it in the step text
// ("<label> endete mit Status 1"). Thread: the caller's; blocks until the commands end.
class CommandRestart final : public PipeWireRestart {
public:
    struct Command {
        // "systemctl --user restart"
        std::string label{};
        // argv[0] is an absolute path or a bare name looked up in the PATH of `environment`.
        std::vector<std::string> argv{};
    };

    CommandRestart(std::vector<Command> commands, std::vector<std::string> environment);
    // The production restart: systemctl --user daemon-reload, then restart of pipewire,
    // pipewire-pulse and wireplumber, with only HOME, XDG_RUNTIME_DIR (`runtimeDir` when
    // given), DBUS_SESSION_BUS_ADDRESS and PATH=/usr/bin:/bin.
    static CommandRestart systemctl(const std::optional<std::string>& runtimeDir = std::nullopt);

    std::optional<std::string> restart(long& code) override;

private:
    std::vector<Command> m_commands;
    std::vector<std::string> m_environment;
};

// Where the installer reads and writes; the defaults are the user's real places. Declared
// outside the installer so that a default argument inside it can use its member defaults.
struct MicrophoneDriverInstallerPlaces {
    // The app's copy: folder TessoraMicrophone with the module, its conf and `version`.
    // None: <dir of /proc/self/exe>/../lib/tessora/TessoraMicrophone.
    std::optional<std::string> bundle{};
    // None: $XDG_DATA_HOME (else ~/.local/share).
    std::optional<std::string> dataHome{};
    // None: $XDG_CONFIG_HOME (else ~/.config).
    std::optional<std::string> configHome{};
    // None: $XDG_RUNTIME_DIR; its systemd/private says a user manager runs.
    std::optional<std::string> runtimeDir{};
    // PipeWire's own module folder, the second entry of PIPEWIRE_MODULE_DIR.
    // Empty: the module folder of the PipeWire this program was built against.
    std::string systemModuleDir{};
};

class MicrophoneDriverInstaller final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    struct State {
        enum class Kind { installed, outdated, missingInApp, notInstalled };
        Kind kind = Kind::notInstalled;
        // installed: the installed version; outdated: the installed one.
        std::string version{};
        // outdated: the version the app carries.
        std::string bundled{};

        bool operator==(const State&) const = default;
        // "Installiert (Version 4)", "Nicht installiert", …
        QString text() const;
    };

    // Where things are; the defaults are the user's real places.
    using Places = MicrophoneDriverInstallerPlaces;

    // restart none: systemctl --user daemon-reload and restart, which needs the user's service
    // manager ($XDG_RUNTIME_DIR/systemd/private); without it nothing is written. An injected
    // restart (tests, mic-probe --restart) is trusted to reach the daemon on its own.
    explicit MicrophoneDriverInstaller(Places places = {}, PipeWireRestart* restart = nullptr,
                                       QObject* parent = nullptr);
    ~MicrophoneDriverInstaller() override;

    const State& state() const { return m_state; }
    const std::optional<std::string>& lastError() const { return m_lastError; }
    QString stateText() const { return m_state.text(); }
    QString lastErrorText() const;

    // Recomputes the state from the disk; leaves lastError alone.
    void refresh();
    // Installs or replaces the module; true when every step succeeded.
    bool install();
    // Removes the installed and the earlier module; true when done or nothing was there.
    bool remove();

Q_SIGNALS:
    // Emitted on every assignment, also with the same value.
    void stateChanged();
    void lastErrorChanged();

private:
    struct Impl;
    // One file written with its mode, or a file or folder removed (no contents).
    struct Change;

    // Writes or removes every change in order, then restarts PipeWire; the flag chooses the
    // wording of errors and log lines. True when every step succeeded.
    bool runPrivileged(const std::vector<Change>& changes, bool removing);
    // Sets lastError to "<Installieren|Entfernen> fehlgeschlagen: <step>" and logs the code.
    void fail(bool removing, const QString& step, long code);
    void setState(State state);
    void setLastError(std::optional<std::string> error);
    void checkThread() const;

    Places m_places;
    PipeWireRestart* m_restart;
    // The production restart when none was injected.
    std::unique_ptr<PipeWireRestart> m_systemctl;
    State m_state{};
    std::optional<std::string> m_lastError{};
};

}  // namespace tessora
