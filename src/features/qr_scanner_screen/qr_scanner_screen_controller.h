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
    [[nodiscard]] bool autoSend() const { return m_state.autoSend; }
    [[nodiscard]] bool onlyDataMatrix() const { return m_state.onlyDataMatrix; }
    [[nodiscard]] bool isRestartingCamera() const { return m_state.isRestartingCamera; }
    [[nodiscard]] bool isSending() const { return m_state.isSending; }
    [[nodiscard]] bool isSuccessVisible() const { return m_state.isSuccessVisible; }
    [[nodiscard]] bool hasErrorText() const { return m_state.errorText.has_value(); }
    [[nodiscard]] QString errorTextValue() const { return m_state.errorText.value_or(QString()); }
    [[nodiscard]] const std::optional<QString>& lastValue() const { return m_state.lastValue; }
    [[nodiscard]] const std::optional<Instant>& lastSeenAt() const { return m_state.lastSeenAt; }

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
    struct PageState {
        bool autoSend = false;
        bool onlyDataMatrix = false;
        bool isRestartingCamera = false;
        bool isSending = false;
        bool isSuccessVisible = false;
        std::optional<QString> errorText;
        std::optional<QString> lastValue;
        std::optional<Instant> lastSeenAt;
    };
    /// One update: the whole new state, then one signal when anything the page shows changed.
    void update(const PageState& next);
    QCoro::Task<void> restartCamera(std::unique_ptr<LiveCodeScanner> previous);
    [[nodiscard]] Instant now() const;

    PageState m_state;
    QPointer<QObject> m_autoSender;
    std::shared_ptr<SteadyClock> m_clock;
    QTimer m_successTimer;
};
