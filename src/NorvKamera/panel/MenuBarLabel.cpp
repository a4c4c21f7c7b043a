#include "NorvKamera/panel/MenuBarLabel.h"

#include <algorithm>
#include <utility>

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "NorvFeedbackKit/FeedbackAppEvents.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneUsageWatch.h"
#include "NorvKamera/panel/MenuBarSymbol.h"
#include "NorvKamera/panel/MenuBarPanel.h"
#include "NorvKamera/panel/PanelController.h"
#include "NorvKamera/setup/SetupGuide.h"
#include "base/Log.h"
#include "platform/ui/SystemAppearance.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "app"};

const QUrl panelView{QStringLiteral("qrc:/qt/qml/Tessora/panel/MenuBarPanel.qml")};

// Trays ask for different sizes; rendering each from the drawing keeps the lines sharp.
constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64};

// The drawings' own stroke grey, and the tones on a light and on a dark panel.
constexpr int drawingGrey = 0x20;
const QColor onLightPanel(0x20, 0x20, 0x20);
const QColor onDarkPanel(0xf2, 0xf2, 0xf2);

bool darkDesktop() {
    return platform::Appearance::isDark(platform::SystemAppearance::instance().state());
}

}  // namespace

MenuBarLabel::MenuBarLabel(AppModel& model, MenuBarPanel& panel, QQmlEngine& engine,
                           Actions actions, Options options, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_panelModel(panel),
      m_engine(engine),
      m_actions(std::move(actions)),
      m_options(std::move(options)),
      m_menu(std::make_unique<QMenu>()),
      m_tray(std::make_unique<QSystemTrayIcon>()) {
    m_tray->setToolTip(QStringLiteral("Tessora"));
    QAction* quit = m_menu->addAction(tr("Beenden"));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit) m_actions.quit();
    });
    m_tray->setContextMenu(m_menu.get());
    // A StatusNotifierItem host shows this menu over DBusMenu, where no widget Show is seen.
    connect(m_menu.get(), &QMenu::aboutToShow, this,
            [this] { Q_EMIT m_model.feedbackEvents().menuOpened(); });
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) togglePanel();
            });
    connect(&m_model, &AppModel::changed, this, &MenuBarLabel::updateIcon);
    // Trays do not tell their colour; their panels follow the desktop's light or dark style.
    m_darkPanel = darkDesktop();
    connect(&platform::SystemAppearance::instance(), &platform::SystemAppearance::stateChanged,
            this, &MenuBarLabel::updateTone);
    connect(&m_model.microphone().usage(), &MicrophoneUsageWatch::bypassingChanged, this,
            &MenuBarLabel::updateIcon);
    updateIcon();
}

MenuBarLabel::~MenuBarLabel() {
    // The panel goes first, while this object is whole: its live mirror lets the camera go as the
    // view is torn down, and the model's change reaches updateIcon here.
    m_panel.reset();
}

void MenuBarLabel::show() {
    m_tray->show();
    installOpeners();
    if (m_options.panelWindow) {
        becomeWindow();
        showPanel();
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    QTimer::singleShot(m_options.trayWaitMilliseconds, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable() || m_asWindow) return;
        log.notice("Kein Infobereich, zeige das Fenster");
        becomeWindow();
        showPanel();
    });
}

void MenuBarLabel::showPanel() {
    makePanel();
    if (!m_asWindow) {
        // At the icon; hosts that keep its place to themselves leave the cursor as the anchor.
        m_anchor = m_tray->geometry();
        if (!m_anchor.isValid()) m_anchor = QRect(QCursor::pos(), QSize(1, 1));
        if (const QScreen* screen = QGuiApplication::screenAt(m_anchor.center())) {
            limitHeight(screen->availableGeometry().height());
        }
        placePanel();
    }
    m_panel->show();
    m_panel->raise();
    m_panel->requestActivate();
    installOpeners();
}

void MenuBarLabel::placePanel() {
    QRect frame(m_anchor.bottomLeft(), m_panel->size());
    if (const QScreen* screen = QGuiApplication::screenAt(m_anchor.center())) {
        frame = panelFrame(m_anchor, m_panel->size(), screen->availableGeometry());
    }
    m_panel->setPosition(frame.topLeft());
}

void MenuBarLabel::limitHeight(int height) {
    // A panel taller than the work area could not stay wholly on screen; its content scrolls.
    if (QQuickItem* root = m_panel->rootObject()) {
        root->setProperty("heightLimit", double(height));
    }
}

QRect MenuBarLabel::panelFrame(const QRect& icon, const QSize& size, const QRect& area) {
    QRect frame(QPoint(icon.left(), icon.bottom() + 1), size);
    // A tray at the bottom opens the panel upwards.
    if (icon.center().y() > area.center().y()) frame.moveBottom(icon.top() - 1);
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    return frame;
}

void MenuBarLabel::togglePanel() {
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    showPanel();
}

void MenuBarLabel::makePanel() {
    if (m_panel) return;
    m_panel = std::make_unique<QQuickView>(&m_engine, nullptr);
    m_panel->setTitle(QStringLiteral("Tessora"));
    m_panel->setObjectName(QStringLiteral("menuBarPanel"));
    m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // A close hides the panel the way a click on the icon does.
    m_model.panelController().setHidePanel([this] { togglePanel(); });
    m_panel->setInitialProperties({{QStringLiteral("panel"), QVariant::fromValue(&m_panelModel)}});
    m_panel->setResizeMode(QQuickView::SizeViewToRootObject);
    // The panel grows and shrinks with its content (an opened card); placed again at its icon, a
    // panel opening upwards keeps its bottom above the tray instead of growing over it.
    const auto replace = [this] {
        if (!m_asWindow && m_panel->isVisible()) placePanel();
    };
    connect(m_panel.get(), &QWindow::heightChanged, this, replace);
    connect(m_panel.get(), &QWindow::widthChanged, this, replace);
    m_panel->setSource(panelView);
    for (const auto& error : m_panel->errors()) {
        log.error("Tafel: %{public}s", error.toString());
    }
    connect(m_panel.get(), &QWindow::activeChanged, this, [this] {
        if (m_asWindow || m_panel->isActive()) return;
        // A click on the icon takes the focus first; the click itself then closes the panel,
        // where hiding here would have it open again at once.
        if (m_tray->geometry().contains(QCursor::pos())) return;
        m_model.panelController().closePanel(m_panel.get());
    });
}

void MenuBarLabel::becomeWindow() {
    makePanel();
    m_asWindow = true;
    // Nothing could bring an ordinary window back once hidden.
    m_model.panelController().setHidePanel({});
    const bool visible = m_panel->isVisible();
    m_panel->setFlags(Qt::Window);
    // The top left corner, so a welcome window opening centred leaves it in view.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The same cap as in the tray; the window manager fits its frame around it.
        limitHeight(screen->availableGeometry().height());
        m_panel->setPosition(screen->availableGeometry().topLeft());
    }
    if (visible) m_panel->show();
}

void MenuBarLabel::installOpeners() {
    m_model.setWelcomeOpener(m_actions.openWelcome);
    m_model.setOpenSettings(m_actions.openSettings);
}

void MenuBarLabel::updateIcon() {
    const auto kind = m_model.setupGuide().camera.kind;
    const std::string symbol(menuBarSymbol({
        .microphoneBypassed = !m_model.microphone().usage().bypassing().empty(),
        .cameraSetUp = kind == SetupGuide::CameraNeed::Kind::done,
        .privacy = m_model.privacy(),
        .demand = m_model.demand(),
    }));
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    m_tray->setIcon(icon(symbol));
}

void MenuBarLabel::updateTone() {
    const bool dark = darkDesktop();
    if (dark == m_darkPanel) return;
    m_darkPanel = dark;
    if (!m_symbol.empty()) m_tray->setIcon(icon(m_symbol));
}

QIcon MenuBarLabel::trayIcon() const { return m_tray->icon(); }

QImage MenuBarLabel::picture(const QString& svgFile, int size, bool darkPanel) {
    QSvgRenderer drawing(svgFile);
    if (!drawing.isValid() || size < 1) return {};
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        drawing.render(&painter);
    }
    // How much of the drawing's grey a pixel holds is what the tone covers there: the strokes
    // fully, the white gaps not at all, so that the panel shows through them.
    const QColor tone = darkPanel ? onDarkPanel : onLightPanel;
    for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const int ink = std::clamp((255 - qGray(row[x])) * 255 / (255 - drawingGrey), 0, 255);
            row[x] = qRgba(tone.red(), tone.green(), tone.blue(), qAlpha(row[x]) * ink / 255);
        }
    }
    return image;
}

QIcon MenuBarLabel::icon(const std::string& symbol) {
    const QString key = QString::fromStdString(symbol) + (m_darkPanel ? u'D' : u'L');
    if (auto found = m_icons.constFind(key); found != m_icons.constEnd()) return *found;
    const auto file = m_options.iconFolder / (symbol + ".svg");
    const QString path = QString::fromStdString(file.string());
    QIcon made;
    for (const int size : iconSizes) {
        const QImage image = picture(path, size, m_darkPanel);
        if (image.isNull()) {
            log.error("Symbol fehlt: %{public}s", file);
            break;
        }
        made.addPixmap(QPixmap::fromImage(image));
    }
    m_icons.insert(key, made);
    return made;
}

}  // namespace tessora
