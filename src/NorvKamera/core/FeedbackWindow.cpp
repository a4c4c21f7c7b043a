/*
 * Runs a single QML view whose flags, title and initial properties are set once, while its source,
 * size and position are redone on each request. Control enters through showFeedbackWindow() and
 * can come back from the sheet, which receives this object as a property and can call dismiss() on
 * it.
 */
#include "NorvKamera/core/FeedbackWindow.h"

#include <QCoreApplication>
#include <QQuickView>
#include <QScreen>

#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "app"};

const QUrl sheetView(QStringLiteral("qrc:/qt/qml/Tessora/core/FeedbackSheet.qml"));

}  // namespace

FeedbackWindow& FeedbackWindow::shared() {
    // Never released: the window lives as long as the process.
    static FeedbackWindow* const instance = new FeedbackWindow();
    return *instance;
}

// Defined here because the header only forward-declares QQuickView, and unique_ptr needs the
// complete type to delete it.
FeedbackWindow::~FeedbackWindow() = default;

void FeedbackWindow::show(QQmlEngine& engine) {
    if (!m_window) {
        log.info("Die Feedback-Ansicht ist noch nicht verfügbar");
        m_window = std::make_unique<QQuickView>(&engine, nullptr);
        //: Titel des Fensters für Rückmeldungen und Support-Anfragen
        m_window->setTitle(QCoreApplication::translate("FeedbackWindow", "Feedback & Support"));
        // Closable and resizable, but no minimise button.
        m_window->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_window->setResizeMode(QQuickView::SizeRootObjectToView);
        // Must precede setSource(), which applies these properties while creating the root object.
        m_window->setInitialProperties({{QStringLiteral("window"), QVariant::fromValue(this)}});
    }
    // A new root each time, so the sheet starts afresh.
    m_window->setSource(QUrl());
    m_window->setSource(sheetView);
    // A failed load is only logged; the window still appears, without a sheet.
    if (m_window->status() == QQuickView::Error) {
        for (const auto& error : m_window->errors()) {
            log.error("Fenster Feedback: %{public}s", error.toString());
        }
    }
    m_window->resize(width, height);
    if (const QScreen* screen = m_window->screen()) {
        QRect frame(QPoint(), QSize(width, height));
        // On an available area of 1920 × 1040 at the origin, the top left corner becomes (700,
        // 240).
        frame.moveCenter(screen->availableGeometry().center());
        m_window->setPosition(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void FeedbackWindow::dismiss() {
    if (m_window) m_window->hide();
}

void showFeedbackWindow(QQmlEngine& engine) { FeedbackWindow::shared().show(engine); }

}  // namespace tessora
