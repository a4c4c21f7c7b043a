/*
 * Asks for consent to a transcript in an application-modal QML window and reports when it was
 * given. The call blocks in a nested event loop until the dialog answers or its window is hidden,
 * then reads the answer and the checkbox from objects that still live on the stack. The callback
 * form wraps the blocking one and hands on wall-clock seconds. An observer can be installed to
 * receive the window once the loop runs.
 */
#include "NorvKamera/transcript/TranskriptHinweis.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};

// Has no lock, so it must be set on the thread that shows the dialog.
std::function<void(QQuickView&)>& beobachter() {
    static std::function<void(QQuickView&)> b;
    return b;
}

// Receives the dialog's answer and ends the modal loop.
class HinweisAntwort final : public QObject {
    Q_OBJECT

public:
    explicit HinweisAntwort(QEventLoop& schleife) : m_schleife(schleife) {}

    std::optional<bool> starten;

public Q_SLOTS:
    void beantwortet(bool start) {
        // The first answer stands; a second signal before the loop has ended cannot turn a no into
        // a yes.
        if (!starten) starten = start;
        m_schleife.quit();
    }

private:
    QEventLoop& m_schleife;
};

}  // namespace

const char* const TranskriptHinweis::quelle = "qrc:/qt/qml/Tessora/transcript/TranskriptHinweis.qml";

void TranskriptHinweis::setzeBeobachter(std::function<void(QQuickView&)> b) {
    beobachter() = std::move(b);
}

std::optional<QDateTime> TranskriptHinweis::zeige(QQmlEngine* engine) {
    if (engine == nullptr) {
        // Kept for the process's life: a second consent reuses its compiled components.
        static QQmlEngine* eigene = new QQmlEngine(QCoreApplication::instance());
        engine = eigene;
    }
    QQuickView fenster(engine, nullptr);
    fenster.setResizeMode(QQuickView::SizeViewToRootObject);
    fenster.setFlags(Qt::Dialog);
    fenster.setModality(Qt::ApplicationModal);
    // A qrc source loads synchronously, which is why root object and status can be checked right
    // after.
    fenster.setSource(QUrl(QString::fromLatin1(quelle)));
    QQuickItem* wurzel = fenster.rootObject();
    if (fenster.status() == QQuickView::Error || wurzel == nullptr) {
        for (const auto& fehler : fenster.errors())
            log.error("Transkript-Hinweis: %{public}s", fehler.toString());
        return std::nullopt;
    }
    fenster.setTitle(wurzel->property("title").toString());

    QEventLoop schleife;
    HinweisAntwort antwort(schleife);
    // Connected by name because the signal is declared in QML and has no C++ member pointer; its
    // signature must stay beantwortet(bool) on both sides.
    QObject::connect(wurzel, SIGNAL(beantwortet(bool)), &antwort, SLOT(beantwortet(bool)));
    // The window's close button answers no.
    QObject::connect(&fenster, &QWindow::visibleChanged, &schleife, [&schleife](bool sichtbar) {
        // Closing leaves `starten` empty, which counts as no further down.
        if (!sichtbar) schleife.quit();
    });

    fenster.show();
    fenster.raise();
    fenster.requestActivate();
    if (beobachter()) {
        QPointer<QQuickView> gezeigt(&fenster);
        // Queued now but run only once exec() spins, so the observer meets a waiting dialog and
        // its answer can end the loop. Window and observer are checked again because either may be
        // gone by then.
        QTimer::singleShot(0, &schleife, [gezeigt] {
            if (gezeigt && beobachter()) beobachter()(*gezeigt);
        });
    }
    schleife.exec();
    fenster.hide();
    // Consent needs both the start answer and a ticked "haken"; a start without the tick returns
    // none, just like a no.
    if (antwort.starten.value_or(false) && wurzel->findChild<QObject*>("haken") &&
        wurzel->findChild<QObject*>("haken")->property("checked").toBool()) {
        return QDateTime::currentDateTime();
    }
    return std::nullopt;
}

// `antwort` runs before this returns, exactly once if it is set; the dialog is shown even when it
// is empty.
void TranskriptHinweis::zeige(std::function<void(std::optional<double> bestaetigt)> antwort) {
    const std::optional<QDateTime> zeit = zeige(static_cast<QQmlEngine*>(nullptr));
    if (!antwort) return;
    if (!zeit) {
        antwort(std::nullopt);
        return;
    }
    // Milliseconds become fractional seconds: 1500 gives 1.5.
    antwort(static_cast<double>(zeit->toMSecsSinceEpoch()) / 1000.0);
}

}  // namespace tessora

#include "TranskriptHinweis.moc"
