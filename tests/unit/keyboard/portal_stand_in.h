#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

/// The stand-in RemoteDesktop portal (portal_stand_in.py) on a private bus, and what it was asked.
class PortalStandIn {
public:
    PortalStandIn() = default;
    ~PortalStandIn();
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    /// Starts it on the bus at `address` with extra options ("--grant", "refuse", ...); true once it owns
    /// the portal's name.
    bool start(const QString& address, const QStringList& options = {});
    /// Ends it at once, as a portal that crashed.
    void kill();
    /// Every call so far, in order.
    QList<QJsonObject> calls();
    /// The names of the calls so far, key events left out.
    QStringList callNames();

private:
    QProcess m_process;
    QList<QJsonObject> m_calls;
    QByteArray m_buffer;
};
