#pragma once

#include "camera_page_controller.h"
#include "camera_scanner_providers.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

/// The sender's camera page: reads codes of every format (or Data Matrix only) and either returns the
/// first one, or, with automatic sending on, sends each new code through the opener's automatic sender
/// and stays open. A code in view is sent once; it is sent again only after it was out of view for
/// `repeatWindow`, or after another code was seen.
class QrScannerScreenController : public CameraPageController {
    Q_OBJECT
    QML_ELEMENT
    /// The opener's automatic sender: a QObject that implements AutomaticCodeSender, or null.
    Q_PROPERTY(QObject* autoSender READ autoSender WRITE setAutoSender NOTIFY autoSenderChanged)
    Q_PROPERTY(bool canSendAutomatically READ canSendAutomatically NOTIFY autoSenderChanged)
    Q_PROPERTY(bool autoSend READ autoSend NOTIFY stateChanged)
    Q_PROPERTY(bool onlyDataMatrix READ onlyDataMatrix NOTIFY stateChanged)
    Q_PROPERTY(bool isRestartingCamera READ isRestartingCamera NOTIFY stateChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY stateChanged)
    Q_PROPERTY(bool isSuccessVisible READ isSuccessVisible NOTIFY stateChanged)
    Q_PROPERTY(bool hasErrorText READ hasErrorText NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorTextValue NOTIFY stateChanged)

public:
    using Instant = std::chrono::steady_clock::time_point;
    /// A code seen again within this time of its last sighting is the same code still in view.
    static constexpr std::chrono::microseconds repeatWindow{1'000'000};

    explicit QrScannerScreenController(QObject* parent = nullptr);
    ~QrScannerScreenController() override;

    /// The scanner settings of the page (`createController`).
    [[nodiscard]] static CodeScannerSettings scannerSettings(bool onlyDataMatrix);

    [[nodiscard]] QObject* autoSender() const { return m_autoSender; }
    void setAutoSender(QObject* sender);
    [[nodiscard]] bool canSendAutomatically() const;
    [[nodiscard]] bool autoSend() const { return m_autoSend; }
    [[nodiscard]] bool onlyDataMatrix() const { return m_onlyDataMatrix; }
    [[nodiscard]] bool isRestartingCamera() const { return m_isRestartingCamera; }
    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] bool isSuccessVisible() const { return m_isSuccessVisible; }
    [[nodiscard]] bool hasErrorText() const { return m_errorText.has_value(); }
    [[nodiscard]] QString errorTextValue() const { return m_errorText.value_or(QString()); }
    [[nodiscard]] const std::optional<QString>& lastValue() const { return m_lastValue; }
    [[nodiscard]] const std::optional<Instant>& lastSeenAt() const { return m_lastSeenAt; }

    /// The automatic-sending switch changed.
    Q_INVOKABLE void setAutoSend(bool value);
    /// The format switch changed: the scanner is replaced by one for the new formats.
    Q_INVOKABLE void setOnlyDataMatrix(bool value);
    void handleDetection(const CodeDetection& detection) override;
    /// Runs one automatic delivery and shows its outcome.
    QCoro::Task<void> sendAutomatically(QString code);

Q_SIGNALS:
    void stateChanged();
    void autoSenderChanged();

protected:
    void attach(Registry& registry) override;
    void teardown() override;

private:
    /// Sets one of the values the page shows; `stateChanged` when it changed.
    template <class T> void setShown(T& member, T value) {
        if (member == value)
            return;
        member = std::move(value);
        Q_EMIT stateChanged();
    }
    /// Hides the success mark and the error and forgets the last code seen.
    void startOver();
    QCoro::Task<void> restartCamera(std::unique_ptr<LiveCodeScanner> previous);
    [[nodiscard]] Instant now() const;

    bool m_autoSend = false;
    bool m_onlyDataMatrix = false;
    bool m_isRestartingCamera = false;
    bool m_isSending = false;
    bool m_isSuccessVisible = false;
    std::optional<QString> m_errorText;
    /// The last code seen and when; a code seen again within `repeatWindow` is not sent again.
    std::optional<QString> m_lastValue;
    std::optional<Instant> m_lastSeenAt;
    QPointer<QObject> m_autoSender;
    std::shared_ptr<SteadyClock> m_clock;
    QTimer m_successTimer;
};
