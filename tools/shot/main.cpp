// shot: renders a registered view from a JSON fixture to a PNG, in the test environment (fixed
// clock, de_DE, frozen animations, light unless dark), for reviewers and scripts/shots.
//
//   shot --view NAME [--fixture FILE.json] [--dark] [--width W --height H]
//        [--advance SECONDS] [--out FILE.png] [--tree FILE.jsonl] [--list]
//
// Exit status: 0 written; 1 a usage error, an unknown view, an unreadable fixture or an unknown
// key (the message names the key path); 2 QML errors or warnings, which it prints. Nothing is
// written unless all went well, and a file is written whole or not at all.

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/ui/ObjectTree.h"
#include "platform/ui/QmlHost.h"
#include "support/ui/Fixture.h"
#include "support/ui/ViewCatalogue.h"
#include "support/ui/ViewRun.h"

using namespace tessora;

namespace {

// Also the status for an output file that can't be written and for a load error whose kind is not
// qml.
constexpr int usageError = 1;
constexpr int qmlError = 2;

const char* const usage =
    "shot --view NAME [--fixture FILE.json] [--dark] [--width W --height H]\n"
    "     [--advance SECONDS] [--out FILE.png] [--tree FILE.jsonl] [--list]\n";

// An empty optional means the option was not given, which lets main keep the fixture's own value.
// After parseArguments, width and height are either both set or both empty.
struct Arguments {
    bool list = false;
    std::optional<QString> view;
    std::optional<QString> fixture;
    bool dark = false;
    std::optional<int> width;
    std::optional<int> height;
    // 0 adds no action in main, so "--advance 0" has the same effect as leaving the option out.
    double advance = 0;
    std::optional<QString> out;
    std::optional<QString> tree;
};

// Hands the status back so that main can print and leave in one statement.
int fail(int status, const QString& message) {
    std::fprintf(stderr, "shot: %s\n", message.toLocal8Bit().constData());
    return status;
}

// Read before the application exists, which takes Qt's own options out of argv.
std::variant<Arguments, QString> parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        // Steps index onto the value, so the loop goes on behind it. The next argument is taken
        // whatever it looks like: "--view --dark" asks for a view called "--dark" and leaves dark
        // unset.
        const auto value = [&]() -> std::optional<QString> {
            if (index + 1 >= argc) return std::nullopt;
            return QString::fromLocal8Bit(argv[++index]);
        };
        // A missing value and text that isn't a number both end as nullopt, since ok stays false
        // in either case.
        const auto number = [&]() -> std::optional<double> {
            const auto text = value();
            bool ok = false;
            const double parsed = text ? text->toDouble(&ok) : 0;
            // Written as a negated comparison so that NaN, which compares false with everything,
            // is turned away along with negative numbers.
            if (!ok || !(parsed >= 0)) return std::nullopt;
            return parsed;
        };
        if (option == "--list") {
            arguments.list = true;
        } else if (option == "--dark") {
            arguments.dark = true;
        } else if (option == "--view" || option == "--fixture" || option == "--out" ||
                   option == "--tree") {
            const auto text = value();
            if (!text || text->isEmpty()) return QStringLiteral("%1 braucht einen Wert").arg(option.c_str());
            (option == "--view"      ? arguments.view
             : option == "--fixture" ? arguments.fixture
             : option == "--out"     ? arguments.out
                                     : arguments.tree) = *text;
        } else if (option == "--width" || option == "--height") {
            const auto pixels = number();
            // The range is tested before the cast, because converting a double that doesn't fit an
            // int is undefined. The cast then finds fractions: 640.5 becomes 640, which differs,
            // and is refused, while "1e3" passes as 1000.
            if (!pixels || *pixels < 1 || *pixels > 16384 || *pixels != static_cast<int>(*pixels)) {
                return QStringLiteral("%1 braucht ganze Pixel ab 1").arg(option.c_str());
            }
            (option == "--width" ? arguments.width : arguments.height) = static_cast<int>(*pixels);
        } else if (option == "--advance") {
            const auto seconds = number();
            if (!seconds) return QStringLiteral("--advance braucht Sekunden ab 0");
            arguments.advance = *seconds;
        } else {
            return QStringLiteral("unbekannte Option %1").arg(QString::fromLocal8Bit(argv[index]));
        }
    }
    // Tested after the loop, so the two options may come in either order. main relies on it when
    // it reads height after testing width alone.
    if (arguments.width.has_value() != arguments.height.has_value()) {
        return QStringLiteral("--width und --height gehören zusammen");
    }
    // A fixture alone is enough here because it may name the view itself; main checks the
    // resulting name once the fixture is read.
    if (!arguments.list && !arguments.view && !arguments.fixture) {
        return QStringLiteral("--view oder --fixture fehlt");
    }
    return arguments;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    // The chain stops at the first failure, so a short write never reaches commit. The temporary
    // file is then dropped and whatever stood at path before stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool writePng(const QString& path, const QImage& image, QString& error) {
    // A temporary file renamed at the end, so no half-written picture is left.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // The format is named outright, so the picture is a PNG whatever suffix path has.
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        error = QStringLiteral("%1: %2").arg(path, writer.errorString());
        return false;
    }
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseArguments(argc, argv);
    if (auto* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "%s", usage);
        return fail(usageError, *error);
    }
    const Arguments arguments = std::get<Arguments>(parsed);

    // Declared ahead of the loaded run, which is built on it, so that it is destroyed after the
    // run.
    auto host = test::ViewCatalogue::makeHost(argc, argv);
    const test::ViewCatalogue& catalogue = test::ViewCatalogue::all();
    if (arguments.list) {
        for (const QString& name : catalogue.names()) std::printf("%s\n", qPrintable(name));
        return 0;
    }

    // Without --fixture this stays default-constructed and is filled from the command line alone.
    test::Fixture fixture;
    if (arguments.fixture) {
        auto read = test::Fixture::read(*arguments.fixture);
        if (auto* error = std::get_if<QString>(&read)) {
            return fail(usageError, *arguments.fixture + QStringLiteral(": ") + *error);
        }
        fixture = std::move(std::get<test::Fixture>(read));
    }
    // The command line overrides the fixture.
    if (arguments.view) fixture.view = *arguments.view;
    if (fixture.view.isEmpty()) return fail(usageError, QStringLiteral("die Ansicht fehlt (--view)"));
    // The option can turn dark on but not off: a fixture that sets dark keeps it.
    if (arguments.dark) fixture.dark = true;
    if (arguments.width) fixture.size = QSize(*arguments.width, *arguments.height);
    // Appended at the end, behind the actions the fixture brings along.
    if (arguments.advance > 0) {
        test::FixtureAction advance;
        advance.kind = test::FixtureAction::Kind::advance;
        advance.path = QStringLiteral("--advance");
        advance.seconds = arguments.advance;
        fixture.actions.push_back(advance);
    }

    auto loaded = test::ViewRun::load(*host, catalogue, fixture);
    if (auto* error = std::get_if<test::ViewRun::Error>(&loaded)) {
        const QString where = arguments.fixture ? *arguments.fixture + QStringLiteral(": ") : QString();
        return fail(error->kind == test::ViewRun::Error::Kind::qml ? qmlError : usageError,
                    where + error->message);
    }
    // A reference into loaded, which owns the run; loaded must stay untouched while run is in use.
    auto& run = *std::get<std::unique_ptr<test::ViewRun>>(loaded);

    const QImage image = run.grab();
    const QByteArray tree = arguments.tree ? platform::ObjectTree::jsonLines(run.window()) : QByteArray();
    // What grabbing and dumping set off counts too.
    if (host->qmlErrorsSeen()) return fail(qmlError, host->qmlErrors().join(QLatin1Char('\n')));

    QString error;
    // Without --out the picture goes to the working directory under the view's name, also when
    // just --tree was given.
    const QString out = arguments.out.value_or(fixture.view + QStringLiteral(".png"));
    if (!writePng(out, image, error)) return fail(usageError, error);
    if (arguments.tree && !writeFile(*arguments.tree, tree, error)) return fail(usageError, error);
    return 0;
}
