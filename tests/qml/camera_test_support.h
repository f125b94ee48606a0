#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

/// What the Quick tests of the camera pages use: the scene the camera sees (a QR or Data Matrix code, an
/// empty frame, or a camera that cannot be opened) and automatic senders that succeed, fail or wait.
class CameraTestSupport : public QObject {
    Q_OBJECT

public:
    /// Registers the camera code scanner service that shows the scene.
    static void install();
    static CameraTestSupport* create(QQmlEngine*, QJSEngine*) { return new CameraTestSupport; }

    /// What every camera sees from now on: "qr:TEXT", "dm:TEXT", "empty", or "unavailable" (applies to
    /// scanners opened afterwards).
    Q_INVOKABLE void showScene(const QString& scene);
    /// An automatic sender that succeeds, or fails with a "Bad state" failure of `failureMessage`; with
    /// `waits` each delivery waits for `completeDeliveries`.
    Q_INVOKABLE QObject* createSender(const QString& failureMessage = {}, bool waits = false);
    Q_INVOKABLE QStringList sentCodes(QObject* sender) const;
    Q_INVOKABLE void completeDeliveries(QObject* sender);
};
