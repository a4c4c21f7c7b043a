// tessora-updatectl COMMAND …: the update kit from the shell, and the update service's signing
// steps for tests and the release. `tessora-updatectl` alone lists the commands.

#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

#include <QCoroTask>
#include <QGuiApplication>

#include "Commands.h"
#include "NorvUpdateKit/SignedUpdateVerifier.h"
#include "base/Crypto.h"
#include "base/InstallPlace.h"
#include "base/Paths.h"
#include "Subcommands.h"

namespace tessora::tools::updatectl {

std::optional<std::vector<std::uint8_t>> publicKeyOption(const std::string& given) {
    if (given.empty()) return update::defaultUpdatePublicKey();
    return base::fromHex(given);
}

std::optional<std::filesystem::path> installedPrefix() {
    const auto self = base::Paths::runningProgram();
    if (!self) return std::nullopt;
    return base::InstallPlace::ownPrefixOf(*self);
}

int runTask(std::function<QCoro::Task<int>()> task) {
    int code = 1;
    // Arguments, not captures: a coroutine's frame keeps its parameters, while the closure of a
    // lambda called at once is gone after its first suspension.
    auto body = [](int& result, std::function<QCoro::Task<int>()>& made) -> QCoro::Task<> {
        result = co_await made();
        QCoreApplication::quit();
    }(code, task);
    if (!body.isReady()) QCoreApplication::exec();
    return code;
}

}  // namespace tessora::tools::updatectl

int main(int argc, char** argv) {
    using namespace tessora::tools;
    using namespace tessora::tools::updatectl;
    // No window is shown unless a command asks for one; the application object carries the
    // program's names and runs the tasks' event loop.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tessora-updatectl"));
    // The build this tool belongs to, as the app reports it: what `check` compares, and the
    // version in the store link.
    QGuiApplication::setApplicationVersion(QStringLiteral(TESSORA_VERSION));
    application.setProperty("tessoraBuild", QStringLiteral(TESSORA_BUILD));
    static constexpr std::array<Subcommand, 11> table{{
        {"endpoints", "", "jede abgeleitete Adresse", endpoints},
        {"latest", "[--base URL] [--lang L,…] [--timeout S] [--ca FILE]",
         "die Antwort des Update-Dienstes", latest},
        {"check", "[--manual] --answer download|later|skip --opener PROG [--defaults FILE] [--base URL]",
         "eine Update-Prüfung wie die App", check},
        {"verify-token", "[--key HEX] [--product ID] [--now T] TOKEN|-", "die Claims eines Tokens",
         verifyToken},
        {"verify-tree", "[--key HEX] [--dest DIR]", "der signierte Baum einer Installation", verifyTree},
        {"notes", "FILE|-", "Versionshinweise als Zeilen", notes},
        {"self-update", "[--base URL] [--ca FILE] [--key HEX] [--dest DIR] [--work DIR] [--install [-- ARGS]]",
         "lädt, prüft und legt das Update bereit", selfUpdate},
        {"rollback", "[--dest DIR]", "tauscht die vorige Installation zurück", rollback},
        {"keygen", "OUT.pem", "ein Ed25519-Schlüssel (Dienstseite)", keygen},
        {"mint-token", "--key PEM --build N --version V --url URL (--file A | --size N --sha256 H) [--exp T] [--answer]",
         "ein signiertes Update-Token (Dienstseite)", mintToken},
        {"sign-bundle", "--key PEM --team ID TREE OUT.tar.xz", "packt und signiert einen Baum (Dienstseite)",
         signBundle},
    }};
    return runSubcommand("tessora-updatectl", table, argc, argv);
}
