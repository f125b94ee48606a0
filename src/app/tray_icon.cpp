/*
 * Shows the connection's phase as a system tray icon with a tooltip and a menu that can show the
 * window or quit. componentComplete builds the menu and the icon; until then, and where there is
 * no tray, update only maintains the tooltip text. Afterwards each stateChanged of the current
 * connection leads to update, which draws the icon anew for the phase.
 */
#include "tray_icon.h"

#include "core/providers/connection_provider.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setConnection(ConnectionNotifier* connection) {
    if (m_connection == connection)
        return;
    // Without this, a connection that has been replaced would go on triggering update. On the
    // first call there is nothing to disconnect, which does no harm.
    disconnect(m_stateWatch);
    m_connection = connection;
    if (connection)
        m_stateWatch = connect(connection, &ConnectionNotifier::stateChanged, this, &TrayIcon::update);
    update();
    Q_EMIT connectionChanged();
}

void TrayIcon::setWindow(QWindow* window) {
    if (m_window == window)
        return;
    m_window = window;
    Q_EMIT windowChanged();
}

void TrayIcon::componentComplete() {
    // The tray's menu is a widget, so a program without a widgets application (the tests' QML runner)
    // gets no tray.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_menu = std::make_unique<QMenu>();
    connect(m_menu->addAction(QStringLiteral("Показать окно")), &QAction::triggered, this,
            &TrayIcon::showWindow);
    // Queued, so that quit runs from the event loop after the menu has finished handling the
    // click.
    connect(m_menu->addAction(QStringLiteral("Выход")), &QAction::triggered, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    m_tray = std::make_unique<QSystemTrayIcon>();
    // The tray icon does not take ownership of the menu, so m_menu has to keep it alive for as
    // long as the icon uses it.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as the context click that opens the menu, leave the window
                // alone.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showWindow();
            });
    // The icon has to be set before show(), or the tray would have no picture to display.
    update();
    m_tray->show();
    Q_EMIT shownChanged();
}

void TrayIcon::showWindow() {
    if (!m_window)
        return;
    // Clears the minimized flag alone, so a window that was maximized comes back maximized.
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void TrayIcon::update() {
    // With no connection set, the tray reads as still connecting.
    const ConnectionPhase phase = m_connection ? m_connection->phase() : ConnectionPhase::connecting;
    const QString toolTip = QStringLiteral("Quillpost: ") + stateText(phase);
    if (m_tray) {
        QIcon icon;
        // One picture per size lets the panel choose a sharp one instead of scaling.
        for (const int size : {16, 22, 24, 32, 48, 64})
            icon.addPixmap(QPixmap::fromImage(picture(phase, size)));
        m_tray->setIcon(icon);
        m_tray->setToolTip(toolTip);
    }
    // Compares the text, not the phase: connecting and waitingForAutomaticRetry share one, so
    // going between them sends no signal.
    if (toolTip != m_toolTip) {
        m_toolTip = toolTip;
        Q_EMIT toolTipChanged();
    }
}

QString TrayIcon::stateText(ConnectionPhase phase) {
    switch (phase) {
    case ConnectionPhase::connected:
        return QStringLiteral("подключено к серверу");
    case ConnectionPhase::connecting:
    case ConnectionPhase::waitingForAutomaticRetry:
        return QStringLiteral("подключение к серверу…");
    case ConnectionPhase::attemptsExhausted:
        return QStringLiteral("нет подключения к серверу");
    case ConnectionPhase::updateRequired:
        return QStringLiteral("требуется обновление");
    case ConnectionPhase::connectedElsewhere:
        return QStringLiteral("подключено в другом окне или на другом компьютере");
    }
    return {};
}

namespace {
QColor stateColour(ConnectionPhase phase) {
    switch (phase) {
    case ConnectionPhase::connected:
        return QColor(0x2e, 0x7d, 0x32);
    case ConnectionPhase::connecting:
    case ConnectionPhase::waitingForAutomaticRetry:
        return QColor(0xf9, 0xa8, 0x25);
    case ConnectionPhase::attemptsExhausted:
    case ConnectionPhase::updateRequired:
        return QColor(0xc6, 0x28, 0x28);
    // Leaves the switch for the grey below, which is also the fallback for a value outside the
    // listed phases.
    case ConnectionPhase::connectedElsewhere:
        break;
    }
    return QColor(0x75, 0x75, 0x75);
}
} // namespace

QImage TrayIcon::picture(ConnectionPhase phase, int size) {
    // The program's mark drawn in a 256-unit square (a blue tile with barcode bars), as its icon is.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in 256-unit coordinates. At size 32 the factor is 0.125, so the 224-unit
    // tile becomes 28 pixels wide with a margin of 2.
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0xad));
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);
    painter.setBrush(Qt::white);
    for (const auto& [x, width] : {std::pair{52, 12}, {72, 6}, {86, 16}, {110, 6}, {124, 10}})
        painter.drawRect(QRectF(x, 72, width, 112));
    // The state: a dot in the lower right corner, ringed in white so it shows on any panel.
    painter.setBrush(Qt::white);
    // Drawn after the bars because it overlaps them: the ring spans 184 - 68 = 116 to 252 both
    // ways and covers the lower end of the last bar. The coloured dot, with radius 52, leaves a
    // white rim of 16 units.
    painter.drawEllipse(QPointF(184, 184), 68, 68);
    painter.setBrush(stateColour(phase));
    painter.drawEllipse(QPointF(184, 184), 52, 52);
    return image;
}
