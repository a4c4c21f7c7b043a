/*
 * Installs, updates and removes a PipeWire module in the user's own folders and reports which
 * version is there. refresh() compares the copy shipped with the program to the installed one and
 * turns the result into a State. install() and remove() each build a list of Change entries and
 * hand it to runPrivileged(), which applies them in order and then restarts PipeWire, through
 * systemctl or through a restart object given by the caller. Impl::layout() resolves the paths
 * anew for each operation. Failures end as text in the last error, and calling refresh(),
 * install() or remove() off the object's thread ends the program.
 */
#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/Bytes.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Process.h"
#include "base/UniqueFd.h"

#ifndef TESSORA_PIPEWIRE_MODULE_DIR
#error \
    "TESSORA_PIPEWIRE_MODULE_DIR (PipeWire's pkg-config moduledir) comes from src/microphone-plugin"
#endif

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone-driver"};

// Folder name in the app's copy as well as below moduleRoot. After a rename, present() would no
// longer find existing installations, so remove() would leave them on disk.
constexpr const char* pluginName = "TessoraMicrophone";
// Left behind by an older product; every installation and removal takes it away.
constexpr const char* earlierPluginName = "LumivorMicrophone";
constexpr const char* moduleFileName = "libpipewire-module-tessora-microphone.so";
// Names three files: the fragment in the app's copy, its installed copy in pipewire.conf.d and the
// systemd drop-in. The last two differ by folder alone.
constexpr const char* confFileName = "50-tessora-microphone.conf";
constexpr const char* earlierConfFileName = "50-lumivor-microphone.conf";
constexpr const char* versionFileName = "version";

// A version is one short line; a longer first line is not one.
constexpr std::size_t maxVersionLength = 64;
// The module is a few hundred KiB; anything far beyond that is not our bundle.
constexpr off_t maxBundleFileSize = 64 * 1024 * 1024;

// The context string is part of the lookup key. When no translation matches it, Qt returns the
// source text, so changing the string silently turns translated messages back into German.
QString tr(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("MicrophoneDriverInstaller", text, comment);
}

// The errno behind a file error, for the log line only.
QString describeErrno(int error) {
    // Several errors share one text: a read-only file system reads as access denied, an exhausted
    // quota as no space. Other values, EIO for example, end in the general I/O text. The result
    // becomes part of the step text that fail() stores as last error, while the number itself goes
    // to the log.
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return QString::fromStdString(base::describe(base::FileError::accessDenied));
        case ENOSPC:
        case EDQUOT:
            return QString::fromStdString(base::describe(base::FileError::noSpace));
        case ENOENT:
        case ENOTDIR:
            return QString::fromStdString(base::describe(base::FileError::notFound));
        default:
            return QString::fromStdString(base::describe(base::FileError::ioFailure));
    }
}

// systemd's quoting for one Environment= assignment: systemd first resolves specifiers ("%%"
// is a percent sign), then unquotes C-style inside the double quotes.
std::string systemdQuoted(const std::string& value) {
    std::string quoted = "\"";
    for (const char c : value) {
        // Each special character gets its escape in front of it and is then added itself: a%b"c
        // becomes "a%%b\"c" with the outer quotes. Without the doubled percent sign systemd would
        // take "%b" in a folder name for a specifier.
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Runs of digits compare by value ("1.10" after "1.9"), everything else byte by byte, so digits
// sort before "?" and a "?" is never older than a digit version. Negative, zero or positive.
int compareNumerically(const std::string& a, const std::string& b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Leading zeros carry no value.
            while (i + 1 < endA && a[i] == '0') ++i;
            while (j + 1 < endB && b[j] == '0') ++j;
            // With the leading zeros skipped, the longer run is the larger number, and runs of
            // equal length compare correctly as text. No run is converted to an integer, so a long
            // one cannot overflow. "1.10" against "1.9" gives lengths 2 and 1, hence 1. "1.02"
            // against "1.2" leaves "2" on both sides, hence 0.
            const std::size_t lengthA = endA - i;
            const std::size_t lengthB = endB - j;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            const int digits = a.compare(i, lengthA, b, j, lengthB);
            if (digits != 0) return digits < 0 ? -1 : 1;
            // Both positions jump behind their whole run, since the two runs may differ in length
            // through leading zeros.
            i = endA;
            j = endB;
            continue;
        }
        // The cast makes bytes from 0x80 up sort after ASCII on platforms with signed and with
        // unsigned char alike.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other in value here, and the one with something left is newer:
    // "1.2.1" comes after "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Anything at the path, a dangling symlink too.
bool present(const fs::path& path) {
    std::error_code error;
    // The left operand has to run first because it fills `error`. A lookup that fails for another
    // reason, such as a folder that may not be searched, counts as not present.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A path inside PIPEWIRE_MODULE_DIR: its entries are split at ":", and the drop-in is one line.
bool expressibleInModuleDir(const std::string& path) {
    // These characters cannot be escaped away: a colon would split the path into two entries even
    // inside systemd's quotes, and systemdQuoted() passes line breaks through unchanged.
    return path.find_first_of(":\n\r") == std::string::npos;
}

// Where the app's copy lies when nobody said: beside the program, as the build tree and the
// installation lay it out.
fs::path defaultBundle() {
    const auto program = base::Paths::runningProgram();
    if (!program) return {};
    // The ".." is resolved on the text alone: a program at /opt/x/bin/app gives
    // /opt/x/lib/tessora/TessoraMicrophone. When the program's path is unknown, the empty path
    // returned above makes appCopy() report no copy.
    return (program->parent_path() / ".." / "lib" / "tessora" / pluginName).lexically_normal();
}

}  // namespace

// One step for runPrivileged(). A path alone, as in {place}, means removal, while empty but
// present contents write an empty file. `mode` has no effect on a removal.
struct MicrophoneDriverInstaller::Change {
    fs::path path;
    // None: remove whatever is at `path` (a folder with its contents).
    std::optional<base::Bytes> contents{};
    mode_t mode = 0644;
};

// The installer's places, resolved from Places and the environment at each use, so that a
// changed XDG variable counts at once.
struct MicrophoneDriverInstaller::Impl {
    struct Layout {
        fs::path bundle;
        // <data>/software.ombrelon.tessora/pipewire-0.3: our entry of PIPEWIRE_MODULE_DIR.
        fs::path moduleRoot;
        // <config>/pipewire/pipewire.conf.d
        fs::path pipewireConf;
        // <config>/systemd/user/pipewire.service.d/50-tessora-microphone.conf
        fs::path systemdDropin;
        // None when neither Places nor the environment names one. userManagerRuns() then answers
        // false.
        std::optional<fs::path> runtimeDir;
        std::string systemModuleDir;

        fs::path installed() const { return moduleRoot / pluginName; }
        fs::path earlierInstalled() const { return moduleRoot / earlierPluginName; }
        fs::path conf() const { return pipewireConf / confFileName; }
        fs::path earlierConf() const { return pipewireConf / earlierConfFileName; }
    };

    // None without a data or config home: nothing is read from or written to a guessed place.
    static std::optional<Layout> layout(const Places& places) {
        std::optional<fs::path> data = places.dataHome ? std::optional<fs::path>(*places.dataHome)
                                                       : base::Paths::dataLocation();
        std::optional<fs::path> config = places.configHome
                                             ? std::optional<fs::path>(*places.configHome)
                                             : base::Paths::configLocation();
        // Both homes are required because the module goes below the data home while the fragment
        // and the drop-in go below the config home.
        if (!data || !config) return std::nullopt;
        Layout layout;
        // A place given in Places wins over the default, here as for the other entries, so a
        // caller can point the whole layout at folders of its own.
        layout.bundle = places.bundle ? fs::path(*places.bundle) : defaultBundle();
        layout.moduleRoot = *data / std::string(base::Paths::applicationFolder) / "pipewire-0.3";
        layout.pipewireConf = *config / "pipewire" / "pipewire.conf.d";
        layout.systemdDropin = *config / "systemd" / "user" / "pipewire.service.d" / confFileName;
        layout.runtimeDir = places.runtimeDir ? std::optional<fs::path>(*places.runtimeDir)
                                              : base::Paths::runtime();
        layout.systemModuleDir =
            places.systemModuleDir.empty() ? TESSORA_PIPEWIRE_MODULE_DIR : places.systemModuleDir;
        return layout;
    }

    // The first line of <bundle>/version when it is a version: not empty, at most 64
    // characters, printable ASCII. An empty, binary or unreadable file gives none.
    static std::optional<std::string> bundleVersion(const fs::path& bundle) {
        std::ifstream file(bundle / versionFileName, std::ios::binary);
        if (!file) return std::nullopt;
        // The two extra bytes leave room for "\r\n" after a version of full length. 64 characters
        // with that ending fill all 66 bytes, and 64 remain once the line end is cut off.
        std::string line(maxVersionLength + 2, '\0');
        file.read(line.data(), std::streamsize(line.size()));
        // A file shorter than the buffer makes read() set the stream's fail state, which is
        // expected. gcount() tells how much really arrived, and an empty file gives an empty line
        // that is rejected below.
        line.resize(std::size_t(file.gcount()));
        if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.size() > maxVersionLength) return std::nullopt;
        for (const char c : line) {
            // Bytes from 0x80 up are refused either way: as signed char they are negative and fall
            // below 0x20, as unsigned char they lie above 0x7e.
            if (c < 0x20 || c > 0x7e) return std::nullopt;
        }
        return line;
    }

    // The app's copy, present when its `version` exists.
    static std::optional<fs::path> appCopy(const Layout& layout) {
        // Presence of the version file is enough here and its text is not parsed. refresh() is
        // stricter and also needs a valid version.
        if (layout.bundle.empty() || !present(layout.bundle / versionFileName)) return std::nullopt;
        return layout.bundle;
    }

    // Reads one file of the app's copy through a descriptor checked first, so that what is
    // checked is what is copied: a regular file (no symlink), owned by us or root, writable by
    // nobody else. On failure `step` holds the text and `code` the errno.
    static std::optional<base::Bytes> readTrusted(const fs::path& path, QString& step, long& code) {
        // O_NOFOLLOW makes open() fail with ELOOP when the last path component is a symlink, which
        // is why that errno gets the trust message below instead of a copy error.
        const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        struct stat info {};
        if (!fd) {
            code = errno;
            step = code == ELOOP ? untrustedText() : tr("Kopieren: %1").arg(describeErrno(errno));
            return std::nullopt;
        }
        if (::fstat(fd.get(), &info) != 0) {
            code = errno;
            step = tr("Kopieren: %1").arg(describeErrno(errno));
            return std::nullopt;
        }
        // The effective user counts, as that is who the files are created for. Root is accepted as
        // owner because a system-wide installation usually belongs to root.
        const bool owned = info.st_uid == ::geteuid() || info.st_uid == 0;
        // The size limit is checked before the buffer is allocated from st_size, so an enormous
        // file is turned away without reserving memory for it.
        if (!S_ISREG(info.st_mode) || !owned || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
            info.st_size > maxBundleFileSize) {
            code = EPERM;
            step = untrustedText();
            return std::nullopt;
        }
        base::Bytes bytes(std::size_t(info.st_size));
        std::size_t filled = 0;
        // read() may deliver less than asked for, so the loop goes on until the size seen by
        // fstat() is reached. An interrupted call is repeated. An end of file before that means
        // the file shrank meanwhile and counts as EIO, so a truncated module is not installed.
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                code = got < 0 ? errno : EIO;
                step = tr("Kopieren: %1").arg(describeErrno(int(code)));
                return std::nullopt;
            }
            filled += std::size_t(got);
        }
        return bytes;
    }

    static QString untrustedText() { return tr("Plug-in im App-Paket ist nicht vertrauenswürdig"); }

    // The systemd drop-in: PIPEWIRE_MODULE_DIR replaces PipeWire's default folder, so its own
    // comes after ours. PipeWire finds the module in the sub-folder by its name.
    static std::string dropinText(const Layout& layout) {
        // The quotes enclose the whole assignment, name included, so a space in a folder name does
        // not end it. For a data folder /d and a system folder /s the value ends in
        // pipewire-0.3:/s, with our own entry first.
        return "# Written by Tessora: the Tessora microphone module lies in the user's data "
               "folder.\n[Service]\nEnvironment=" +
               systemdQuoted("PIPEWIRE_MODULE_DIR=" + layout.moduleRoot.string() + ":" +
                             layout.systemModuleDir) +
               "\n";
    }

    static bool userManagerRuns(const Layout& layout) {
        // The systemd user manager keeps its private socket at this place. The entry merely has to
        // exist; no connection is tried.
        return layout.runtimeDir && present(*layout.runtimeDir / "systemd" / "private");
    }
};

// ---- State ----

QString MicrophoneDriverInstaller::State::text() const {
    switch (kind) {
        case Kind::installed:
            return tr("Installiert (Version %1)").arg(QString::fromStdString(version));
        case Kind::outdated:
            // Both versions go into one arg() call, which replaces the two markers in a single
            // pass. With chained calls, a "%2" inside the first version would be taken for a
            // marker.
            return tr("Installiert (Version %1), Version %2 liegt bereit")
                .arg(QString::fromStdString(version), QString::fromStdString(bundled));
        case Kind::missingInApp:
            return tr("Fehlt im App-Paket");
        case Kind::notInstalled:
            return tr("Nicht installiert");
    }
    return {};
}

// ---- CommandRestart ----

CommandRestart::CommandRestart(std::vector<Command> commands, std::vector<std::string> environment)
    : m_commands(std::move(commands)), m_environment(std::move(environment)) {}

// The variables are read once, when the object is made, and not at each restart. A variable that
// is not set is left out instead of being passed on empty.
CommandRestart CommandRestart::systemctl(const std::optional<std::string>& runtimeDir) {
    std::vector<std::string> environment;
    const auto pass = [&environment](const char* name, const char* value) {
        if (value != nullptr) environment.push_back(std::string(name) + "=" + value);
    };
    pass("HOME", std::getenv("HOME"));
    pass("XDG_RUNTIME_DIR", runtimeDir ? runtimeDir->c_str() : std::getenv("XDG_RUNTIME_DIR"));
    pass("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    environment.emplace_back("PATH=/usr/bin:/bin");
    // The order of the commands matters: daemon-reload makes systemd read the new or removed
    // drop-in. Without it pipewire.service would restart with its old PIPEWIRE_MODULE_DIR.
    return CommandRestart(
        {
            {"systemctl --user daemon-reload", {"/usr/bin/systemctl", "--user", "daemon-reload"}},
            {"systemctl --user restart",
             {"/usr/bin/systemctl", "--user", "restart", "pipewire.service",
              "pipewire-pulse.service", "wireplumber.service"}},
        },
        std::move(environment));
}

// Runs the commands in order and stops at the first failure, so nothing is restarted after a
// failed reload. `code` holds an errno when a command does not start, else the signal number or
// the exit status, and the returned text tells which.
std::optional<std::string> CommandRestart::restart(long& code) {
    for (const Command& command : m_commands) {
        // front() and begin() + 1 below need at least one element.
        if (command.argv.empty()) continue;
        const auto result = base::run(base::SpawnOptions{
            .executable = command.argv.front(),
            .arguments = {command.argv.begin() + 1, command.argv.end()},
            .environment = m_environment,
        });
        if (!result) {
            code = result.error() == base::ProcessError::notFound        ? ENOENT
                   : result.error() == base::ProcessError::notExecutable ? EACCES
                                                                         : EIO;
            return tr("%1 startet nicht: %2")
                .arg(QString::fromStdString(command.label),
                     QString::fromStdString(base::describe(result.error())))
                .toStdString();
        }
        // Must come before the status check, since the same field holds the signal number here and
        // would otherwise be reported as an exit status.
        if (result->status.signalled) {
            code = result->status.code;
            return tr("%1 endete durch Signal %2")
                .arg(QString::fromStdString(command.label))
                .arg(result->status.code)
                .toStdString();
        }
        if (result->status.code != 0) {
            code = result->status.code;
            return tr("%1 endete mit Status %2")
                .arg(QString::fromStdString(command.label))
                .arg(result->status.code)
                .toStdString();
        }
    }
    code = 0;
    return std::nullopt;
}

// ---- MicrophoneDriverInstaller ----

MicrophoneDriverInstaller::MicrophoneDriverInstaller(Places places, PipeWireRestart* restart,
                                                     QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_restart(restart) {
    // m_restart stays null in this case, and runPrivileged() reads that as the sign to look for a
    // running user manager first. A restart object that was passed in is used through its pointer
    // much later, so it has to live as long as operations are started.
    if (m_restart == nullptr) {
        m_systemctl =
            std::make_unique<CommandRestart>(CommandRestart::systemctl(m_places.runtimeDir));
    }
}

MicrophoneDriverInstaller::~MicrophoneDriverInstaller() = default;

QString MicrophoneDriverInstaller::lastErrorText() const {
    return m_lastError ? QString::fromStdString(*m_lastError) : QString();
}

void MicrophoneDriverInstaller::checkThread() const {
    if (QThread::currentThread() != thread()) {
        qFatal("MicrophoneDriverInstaller used off its thread");
    }
}

void MicrophoneDriverInstaller::setState(State state) {
    // The value is stored before the signal goes out, so a slot already reads the new state. The
    // signal is sent even when the state is the same as before.
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void MicrophoneDriverInstaller::setLastError(std::optional<std::string> error) {
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

// `step` says what went wrong and is wrapped in the sentence for the running operation. `code`
// goes to the log alone, and its meaning depends on the caller: an errno, a signal number or an
// exit status.
void MicrophoneDriverInstaller::fail(bool removing, const QString& step, long code) {
    const QString text = removing ? tr("Entfernen fehlgeschlagen: %1").arg(step)
                                  : tr("Installieren fehlgeschlagen: %1").arg(step);
    setLastError(text.toStdString());
    log.error("%{public}s fehlgeschlagen: %ld", removing ? "Entfernen" : "Installieren", code);
}

void MicrophoneDriverInstaller::refresh() {
    checkThread();
    const auto layout = Impl::layout(m_places);
    std::optional<std::string> installed;
    std::optional<std::string> bundled;
    if (layout) {
        if (present(layout->installed())) {
            // An installed folder whose version cannot be read still counts as installed, under
            // "?". Were it dropped, the state would say not installed although files are there.
            installed = Impl::bundleVersion(layout->installed()).value_or("?");
        }
        // A copy whose version does not parse leaves `bundled` empty and is treated like a missing
        // copy below.
        if (const auto copy = Impl::appCopy(*layout)) bundled = Impl::bundleVersion(*copy);
    }
    State state;
    if (!bundled) {
        state = installed ? State{State::Kind::installed, *installed}
                          : State{State::Kind::missingInApp};
    } else if (!installed) {
        state = State{State::Kind::notInstalled};
    } else if (compareNumerically(*bundled, *installed) > 0) {
        // Bundled "1.10" over installed "1.9" lands here. Equal versions, or an older one in the
        // app, fall through to plain installed, so a downgrade is not offered.
        state = State{State::Kind::outdated, *installed, *bundled};
    } else {
        state = State{State::Kind::installed, *installed};
    }
    setState(std::move(state));
}

bool MicrophoneDriverInstaller::install() {
    checkThread();
    const auto layout = Impl::layout(m_places);
    if (!layout) {
        fail(false, tr("kein Daten- oder Konfigurationsordner des Benutzers"), ENOENT);
        refresh();
        return false;
    }
    const auto copy = Impl::appCopy(*layout);
    if (!copy) {
        // Set directly instead of through fail(): the text is already a full sentence, and nothing
        // is logged.
        setLastError(tr("Das Plug-in fehlt im App-Paket.").toStdString());
        refresh();
        return false;
    }

    // Everything is read and checked before the first file is written.
    std::vector<Change> changes{
        {layout->earlierInstalled()},
        {layout->earlierConf()},
    };
    const std::pair<const char*, mode_t> sources[] = {
        {moduleFileName, 0755}, {versionFileName, 0644}, {confFileName, 0644}};
    for (const auto& [name, mode] : sources) {
        QString step;
        long code = 0;
        auto bytes = Impl::readTrusted(*copy / name, step, code);
        if (!bytes) {
            fail(false, step, code);
            refresh();
            return false;
        }
        // The fragment goes to PipeWire's configuration folder, module and version file into the
        // module's own folder. The string_view compares the characters; two plain pointers would
        // compare addresses.
        const fs::path target =
            std::string_view(name) == confFileName ? layout->conf() : layout->installed() / name;
        changes.push_back({target, std::move(*bytes), mode});
    }
    if (!expressibleInModuleDir(layout->moduleRoot.string()) ||
        !expressibleInModuleDir(layout->systemModuleDir)) {
        fail(false, tr("Pfad enthält „:“ oder einen Zeilenumbruch"), EINVAL);
        refresh();
        return false;
    }
    // The drop-in is generated instead of copied because it contains the user's own data path. It
    // comes last in the list, so on a first installation PIPEWIRE_MODULE_DIR does not change
    // before the module and fragment are in place.
    const std::string dropin = Impl::dropinText(*layout);
    changes.push_back({layout->systemdDropin, base::Bytes(dropin.begin(), dropin.end()), 0644});

    const bool succeeded = runPrivileged(changes, false);
    // Needed after a failure too, because some changes may already be on disk. refresh() leaves
    // the last error alone, so the message from runPrivileged() stays readable.
    refresh();
    if (!succeeded) return false;
    log.notice("Mikrofon-Plug-in installiert (%{public}s)",
               Impl::bundleVersion(*copy).value_or("?"));
    return true;
}

bool MicrophoneDriverInstaller::remove() {
    checkThread();
    refresh();
    const auto layout = Impl::layout(m_places);
    // Without a data or config home there is no place to look in, which counts as nothing to
    // remove and not as an error.
    if (!layout) return true;
    // Besides the two modules, a fragment or drop-in left from an interrupted run counts too:
    // a removal leaves none of our places behind.
    const fs::path places[] = {layout->installed(), layout->conf(), layout->earlierInstalled(),
                               layout->earlierConf(), layout->systemdDropin};
    bool anything = false;
    for (const fs::path& place : places) anything = anything || present(place);
    // With nothing to delete the restart is skipped as well, so sound is not interrupted for no
    // reason.
    if (!anything) return true;

    std::vector<Change> changes;
    // Places that are absent are listed too; deleting them does nothing and is not an error.
    for (const fs::path& place : places) changes.push_back({place});
    const bool succeeded = runPrivileged(changes, true);
    refresh();
    if (!succeeded) return false;
    log.notice("Mikrofon-Plug-in entfernt");
    return true;
}

bool MicrophoneDriverInstaller::runPrivileged(const std::vector<Change>& changes, bool removing) {
    // The message of an earlier attempt goes first, so after a success no old error remains.
    setLastError(std::nullopt);
    const auto layout = Impl::layout(m_places);
    // Checked before any file is touched, so this failure leaves the disk as it was. A restart
    // object given by the caller skips the check, as it need not rely on systemd.
    if (m_restart == nullptr && (!layout || !Impl::userManagerRuns(*layout))) {
        fail(removing, tr("PipeWire läuft nicht als Benutzerdienst"), ENOENT);
        return false;
    }

    // The first failure ends the loop, and the changes made before it stay. Both callers therefore
    // refresh the state afterwards.
    for (const Change& change : changes) {
        if (!change.contents) {
            std::error_code error;
            // remove_all() reports no error for a missing path and deletes a symlink itself, not
            // its target.
            fs::remove_all(change.path, error);
            if (error) {
                fail(removing, tr("Löschen: %1").arg(describeErrno(error.value())), error.value());
                return false;
            }
            continue;
        }
        if (const std::error_code error = base::createPrivateFolders(change.path.parent_path())) {
            fail(removing, tr("Ordner anlegen: %1").arg(describeErrno(error.value())),
                 error.value());
            return false;
        }
        const auto written = base::writeFileAtomically(change.path, *change.contents, change.mode);
        if (!written) {
            fail(removing,
                 tr("Kopieren: %1").arg(QString::fromStdString(base::describe(written.error()))),
                 base::errorCode(written.error()).value());
            return false;
        }
    }

    // One restart follows after all changes, so PipeWire comes up with the complete set. If it
    // fails, the operation reports failure although the files are already changed, and the
    // refreshed state shows what is on disk.
    PipeWireRestart& restart = m_restart != nullptr ? *m_restart : *m_systemctl;
    long code = 0;
    if (const auto failure = restart.restart(code)) {
        fail(removing, QString::fromStdString(*failure), code);
        return false;
    }
    return true;
}

}  // namespace tessora
