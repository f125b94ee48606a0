#pragma once

#include "platform/camera/code_scanner_session.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>
#include <memory>

/// A camera page's scanner as its view sees it: the published state (initialised, running, zoom, camera
/// unavailable) and what the view does with it (show the frames, zoom, focus at a tap). Without a scanner
/// service the camera shows as unavailable.
class LiveCodeScanner : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CodeScanner)
    QML_UNCREATABLE("The camera pages create their scanners")
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY stateChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY stateChanged)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY stateChanged)
    Q_PROPERTY(bool isUnavailable READ isUnavailable NOTIFY stateChanged)

public:
    /// Takes over an open scanner; null stands for a camera that cannot be opened.
    explicit LiveCodeScanner(std::unique_ptr<CodeScannerSession> session, QObject* parent = nullptr);
    ~LiveCodeScanner() override;

    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] double zoomScale() const;
    [[nodiscard]] bool isUnavailable() const;
    /// The open scanner, or null when there is none.
    [[nodiscard]] CodeScannerSession* session() const { return m_session.get(); }

    /// Shows the frames in the view's sink; showing them starts the scanner.
    Q_INVOKABLE void setView(QVideoSink* sink);
    /// Forgets the view, if it is still the one shown.
    Q_INVOKABLE void clearView(QVideoSink* sink);
    /// Passes a zoom from 0 to 1 to the scanner.
    Q_INVOKABLE void setZoomScale(double scale);
    /// Asks the camera to focus at a point of the frame (0..1 both ways).
    Q_INVOKABLE void focusAt(double x, double y);

    void stop();
    /// Stops the scanner for good and waits until it has let go of the camera.
    QCoro::Task<void> release();
    /// Releases a scanner without waiting and deletes it once released.
    static void dispose(std::unique_ptr<LiveCodeScanner> scanner);

Q_SIGNALS:
    void stateChanged();

private:
    std::unique_ptr<CodeScannerSession> m_session;
    QPointer<QVideoSink> m_view;
};
