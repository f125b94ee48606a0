#pragma once

#include "app/async_list.h"
#include "app/screen_controller.h"
#include "base/clock.h"
#include "base/timing.h"
#include "features/automatic_code_sender.h"
#include "sent_code_history_model.h"

#include <QCoroTask>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class SentCodeHistoryNotifier;
class SentCodeRefusals;
class TargetUidNotifier;

/// The scanner screen's behaviour: the code field, delivering codes to the selected receiver with the
/// relay's acknowledgement, the success notice and the error text, and the history card with its repeat
/// action. Also the camera page's automatic sender.
///
/// A delivery still waiting when the screen closes carries on: it records its attempt and remembers the
/// receiver, but changes nothing on the screen.
class ScannerController : public ScreenController, public AutomaticCodeSender {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isSending READ isSending NOTIFY deliveryStateChanged)
    Q_PROPERTY(bool isSuccessVisible READ isSuccessVisible NOTIFY deliveryStateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY deliveryStateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY deliveryStateChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY codeErrorChanged)
    Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY targetChanged)
    Q_PROPERTY(QString targetUid READ targetUid NOTIFY targetChanged)
    Q_PROPERTY(SentCodeHistoryModel* history READ history NOTIFY historyChanged)
    Q_PROPERTY(AsyncValuePhases::AsyncValuePhase historyPhase READ historyPhase NOTIFY historyChanged)
    Q_PROPERTY(int historyCount READ historyCount NOTIFY historyChanged)

public:
    explicit ScannerController(QObject* parent = nullptr);
    ~ScannerController() override;

    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] bool isSuccessVisible() const { return m_isSuccessVisible; }
    [[nodiscard]] bool hasError() const { return m_errorText.has_value(); }
    [[nodiscard]] QString errorText() const { return m_errorText.value_or(QString()); }
    [[nodiscard]] const QString& code() const { return m_code; }
    void setCode(const QString& code);
    [[nodiscard]] const QString& codeError() const { return m_codeError; }
    [[nodiscard]] bool hasTarget() const;
    [[nodiscard]] QString targetUid() const;
    /// The rows of the history card; null before the controller is attached.
    [[nodiscard]] SentCodeHistoryModel* history() const;
    /// What the history card shows: loading only before the first read ends.
    [[nodiscard]] AsyncValuePhase historyPhase() const;
    [[nodiscard]] int historyCount() const;
    [[nodiscard]] qint64 messageCounter() const { return m_messageCounter; }

    /// Delivers one code to the selected receiver and waits for the relay's acknowledgement; records the
    /// attempt with its message id either way. Sends under `messageId` when given (an earlier failed
    /// attempt sent again), under a new id otherwise. Fails with the failure to show, also when the
    /// receiver's refusal overtook the acknowledgement.
    QCoro::Task<void> deliverCode(QString code, bool clearInputOnSuccess = true,
                                  std::optional<QString> messageId = std::nullopt);
    /// "scan-", the clock's microseconds since the epoch in base 36, "-", this screen's message counter
    /// (which then grows by one).
    [[nodiscard]] QString createMessageId();
    /// The send button: validates the field and delivers its trimmed text.
    QCoro::Task<void> send();
    /// Delivers a history entry's code again, to the current receiver, without touching the field. A
    /// failed attempt that kept its id goes again under that id while its receiver is the one selected
    /// now; any other entry is a deliberate new sending under a new id.
    QCoro::Task<void> repeatHistoryEntry(SentCodeHistoryEntry entry);
    QCoro::Task<void> sendScannedCodeAutomatically(QString code) override;
    /// Shows "Доставлено" for the notice's duration (2 s).
    void showDeliverySuccess();
    /// Validates the code field; true when it is valid.
    bool validateCode();

    Q_INVOKABLE void requestSend();
    Q_INVOKABLE void requestRepeat(int row);
    /// The camera page closed: a code goes into the field (not sent); nothing else when it has none.
    Q_INVOKABLE void applyCameraResult(bool hasCode, const QString& code);
    /// Reads the history again (the retry button of a failed read).
    Q_INVOKABLE void retryHistory();

Q_SIGNALS:
    void deliveryStateChanged();
    void codeChanged();
    void codeErrorChanged();
    void targetChanged();
    void historyChanged();

protected:
    void attach(Registry& registry) override;

private:
    void setDeliveryState(bool isSending, bool isSuccessVisible, std::optional<QString> errorText);
    void setSending(bool isSending);
    void setErrorText(const QString& text);
    void setCodeError(const QString& error);
    void showRecordedAttempt(const std::optional<SentCodeHistoryEntry>& entry);
    /// Hears the refusals of the connection's current holder of them.
    void listenToRefusals(const std::shared_ptr<SentCodeRefusals>& refusals);
    /// A receiver refused an attempt: shown under the send button when it is this screen's latest.
    void showRefusal(const QString& from, const QString& messageId);

    std::shared_ptr<TargetUidNotifier> m_target;
    std::shared_ptr<const Clock> m_clock;
    bool m_isSending = false;
    bool m_isSuccessVisible = false;
    std::optional<QString> m_errorText;
    QTimer m_successTimer;
    qint64 m_messageCounter = 0;
    QString m_code;
    QString m_codeError;
    /// The history this screen watches; the last screen to let it go discards it.
    std::shared_ptr<SentCodeHistoryNotifier> m_history;
    /// The row this screen marked as being sent again.
    bool m_markedRepeat = false;
    std::shared_ptr<SentCodeRefusals> m_refusals;
    /// The receiver and message id of this screen's latest attempt.
    std::optional<std::pair<QString, QString>> m_latestAttempt;
};

/// How long "Доставлено" shows after a delivery: 2 s.
extern const Provider<Duration> deliverySuccessNoticeDurationProvider;
