#pragma once

#include "core/providers/connection_state.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ConnectionNotifier;
class QMenu;
class QSystemTrayIcon;

/// The icon in the desktop's system tray (StatusNotifierItem or XEmbed, as Qt finds one): the connection
/// state in its picture and tooltip, and a menu that shows the window or quits. Made only where a tray
/// exists and the program runs a widgets application (the tray's menu is a widget); elsewhere it does
/// nothing and `shown` stays false.
class TrayIcon : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(ConnectionNotifier* connection READ connection WRITE setConnection NOTIFY connectionChanged)
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY toolTipChanged)

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    [[nodiscard]] ConnectionNotifier* connection() const { return m_connection; }
    void setConnection(ConnectionNotifier* connection);
    [[nodiscard]] QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);
    [[nodiscard]] bool isShown() const { return m_tray != nullptr; }
    [[nodiscard]] QString toolTip() const { return m_toolTip; }

    void classBegin() override {}
    void componentComplete() override;

    /// Brings the window back: out of the minimised state, shown, raised and activated.
    Q_INVOKABLE void showWindow();

    /// What the tray says about a connection phase.
    [[nodiscard]] static QString stateText(ConnectionPhase phase);
    /// The tray picture for a phase: the program's mark with a dot in the state's colour.
    [[nodiscard]] static QImage picture(ConnectionPhase phase, int size);

Q_SIGNALS:
    void connectionChanged();
    void windowChanged();
    void shownChanged();
    void toolTipChanged();

private:
    void update();

    QPointer<ConnectionNotifier> m_connection;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_stateWatch;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QString m_toolTip;
};
