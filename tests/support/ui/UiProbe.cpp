/*
 * Turns the errors of loading and driving a view into GoogleTest failures, so a test need not
 * check each result itself. Both public ways to build a probe end in load(), which parses the
 * JSON, runs it through ViewRun on the one shared host and keeps either the run or an error text.
 * Actions forward to that run and are skipped without one. On destruction the probe reports QML
 * warnings that the test did not announce.
 */
#include "support/ui/UiProbe.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include "platform/ui/ObjectTree.h"
#include "platform/ui/QmlHost.h"
#include "support/ui/Fixture.h"
#include "support/ui/ViewCatalogue.h"
#include "support/ui/ViewRun.h"

namespace tessora::test {

platform::QmlHost& UiProbe::host() {
    static platform::QmlHost* const made = [] {
        if (QCoreApplication::instance() != nullptr) {
            // Qt allows one application object per process, and QML needs ours.
            std::fprintf(stderr, "UiProbe: a Qt application exists already; view tests get "
                                 "theirs from UiProbe::host() first\n");
            std::abort();
        }
        // Qt keeps referring to argc and argv for as long as the application object lives, so
        // these are static instead of locals of the lambda.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        // Kept for the process, as the tests' other Qt applications are.
        return ViewCatalogue::makeHost(argc, argv).release();
    }();
    return *made;
}

UiProbe::UiProbe(const QString& fixtureFile) {
    // "NorvUI/gallery.json" becomes tests/fixtures/ui/NorvUI/gallery.json under the source tree,
    // whatever the working directory is.
    const QString path = QDir::isAbsolutePath(fixtureFile)
                             ? fixtureFile
                             : QStringLiteral(TESSORA_SOURCE_DIR "/tests/fixtures/ui/") + fixtureFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: nicht lesbar: %2").arg(path, file.errorString());
        // ADD_FAILURE marks the test as failed but does not stop it, so a test must check loaded()
        // before it dereferences what window() or find() returns.
        ADD_FAILURE() << m_error.toStdString();
        return;
    }
    load(file.readAll(), path);
}

UiProbe UiProbe::fromJson(const QByteArray& json) {
    UiProbe probe;
    probe.load(json, QStringLiteral("JSON"));
    return probe;
}

UiProbe::~UiProbe() {
    // A probe without a run stays silent: its load has already failed the test, or its run has
    // moved to another probe.
    if (m_run && !m_qmlErrorsExpected && host().qmlErrorsSeen()) {
        ADD_FAILURE() << "QML warnings:\n" << host().qmlErrors().join(QLatin1Char('\n')).toStdString();
    }
}

// Defaulted here because destroying a ViewRun needs its full type, which the header only declares.
UiProbe::UiProbe(UiProbe&&) noexcept = default;
UiProbe& UiProbe::operator=(UiProbe&&) noexcept = default;

void UiProbe::load(const QByteArray& json, const QString& origin) {
    platform::QmlHost& shared = host();
    auto fixture = Fixture::parse(json);
    if (auto* error = std::get_if<QString>(&fixture)) {
        m_error = origin + QStringLiteral(": ") + *error;
        ADD_FAILURE() << m_error.toStdString();
        return;
    }
    auto run = ViewRun::load(shared, ViewCatalogue::all(), std::get<Fixture>(fixture));
    if (auto* error = std::get_if<ViewRun::Error>(&run)) {
        m_error = origin + QStringLiteral(": ") + error->message;
        ADD_FAILURE() << m_error.toStdString();
        return;
    }
    m_run = std::move(std::get<std::unique_ptr<ViewRun>>(run));
}

void UiProbe::report(const std::optional<QString>& error) const {
    if (error) ADD_FAILURE() << error->toStdString();
}

QQuickWindow* UiProbe::window() const { return m_run ? &m_run->window() : nullptr; }

QObject* UiProbe::root() const { return m_run ? m_run->root() : nullptr; }

QQuickItem* UiProbe::find(const QString& objectName) const {
    return m_run ? m_run->find(objectName) : nullptr;
}

void UiProbe::click(const QString& name, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    if (m_run) report(m_run->click(name, button, modifiers));
}

void UiProbe::press(const QString& name, Qt::MouseButton button) {
    if (m_run) report(m_run->press(name, button));
}

void UiProbe::hover(const QString& name) {
    if (m_run) report(m_run->hover(name));
}

void UiProbe::wheel(const QString& name, int angleY) {
    if (m_run) report(m_run->wheel(name, angleY));
}

void UiProbe::key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (m_run) m_run->key(key, modifiers);
}

void UiProbe::advance(double seconds) {
    if (m_run) m_run->advance(seconds);
}

QImage UiProbe::grab() const { return m_run ? m_run->grab() : QImage(); }

QColor UiProbe::pixel(int x, int y) const {
    const QImage image = grab();
    // Without a run the grab is a null image of 0 × 0, so any coordinate fails here. Each call
    // renders the window again; a test that reads many pixels is quicker with one grab().
    if (!image.valid(x, y)) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the " << image.width() << " × "
                      << image.height() << " window";
        return {};
    }
    return image.pixelColor(x, y);
}

QAccessibleInterface* UiProbe::accessible(const QString& name) const {
    QQuickItem* item = find(name);
    if (item == nullptr) {
        ADD_FAILURE() << "no item with the objectName " << name.toStdString();
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(item);
}

std::vector<QJsonObject> UiProbe::tree() const {
    return m_run ? platform::ObjectTree::dump(m_run->window()) : std::vector<QJsonObject>();
}

QStringList UiProbe::expectQmlErrors() {
    // Warnings during the load or the fixture's own actions have already ended the load, so this
    // can only allow later ones, including those still to come after this call.
    m_qmlErrorsExpected = true;
    return host().qmlErrors();
}

}  // namespace tessora::test
