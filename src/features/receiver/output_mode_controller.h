#pragma once

#include "app/paced_list_model.h"
#include "app/screen_controller.h"
#include "base/timing.h"
#include "received_qr_entry.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <memory>

class AllowedSendersNotifier;
class Clipboard;
class ReceiverOutputNotifier;

/// The behaviour of the output mode screen: it hands the screen the receiver holder (creating it on
/// first use), whose properties the screen shows, and passes the screen's actions to it. Settings changes
/// are started, not awaited; one that cannot be stored is reported through `noticeRequested`.
class OutputModeController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("receiver_output_provider.h")
    Q_MOC_INCLUDE("allowed_senders_provider.h")
    /// There before the screen's first binding reads it.
    Q_PROPERTY(ReceiverOutputNotifier* receiver READ receiver NOTIFY attached)
    Q_PROPERTY(AllowedSendersNotifier* allowedSenders READ allowedSenders NOTIFY attached)
    /// The received codes as the table shows them: every row, its changes at most a few a second apart
    /// (`receivedCodesTablePaceProvider`), so codes arriving quicker than that share a frame. While the table
    /// is below the fold only the count shows, and a burst moves it twice a second
    /// (`receivedCodesHeldCountPaceProvider`): each step of it redraws the whole window.
    Q_PROPERTY(PacedListModel* shownEntries READ shownEntries NOTIFY attached)
    /// The settings card shows only the chosen mode. It opens folded once the settings are in and a mode
    /// that works is stored, so the received codes get the room; the user unfolds it to change the mode.
    Q_PROPERTY(bool settingsFolded READ settingsFolded WRITE setSettingsFolded NOTIFY settingsFoldedChanged)

public:
    explicit OutputModeController(QObject* parent = nullptr);
    ~OutputModeController() override;

    /// The screen binds to the holder, so the controller takes it as soon as it is made.
    void classBegin() override;

    [[nodiscard]] ReceiverOutputNotifier* receiver() const { return m_notifier.get(); }
    [[nodiscard]] AllowedSendersNotifier* allowedSenders() const { return m_allowedSenders.get(); }
    [[nodiscard]] PacedListModel* shownEntries() const { return m_shownEntries.get(); }
    [[nodiscard]] bool settingsFolded() const { return m_settingsFolded; }
    void setSettingsFolded(bool folded);

    Q_INVOKABLE void selectMode(ReceiverOutputModes::ReceiverOutputMode mode);
    Q_INVOKABLE void selectSerialPort(const QString& name);
    Q_INVOKABLE void refreshSerialPorts();
    Q_INVOKABLE void clearEntries();
    Q_INVOKABLE void clearError();
    /// The repeat button of the row with the serial (`ReceivedQrEntry::serial`).
    Q_INVOKABLE void repeatOutput(qint64 serial);
    Q_INVOKABLE void setOnlyAllowedSenders(bool on);
    /// "Разрешить источник" of the refused row with the serial.
    Q_INVOKABLE void allowSender(qint64 serial);
    /// Puts the code on the clipboard as plain text.
    Q_INVOKABLE void copyCode(const QString& code);

Q_SIGNALS:
    void attached();
    void settingsFoldedChanged();
    /// A short text for a transient notice (a setting that could not be stored).
    void noticeRequested(const QString& text);

protected:
    void attach(Registry& registry) override;

private:
    QCoro::Task<void> reportFailureOf(QString prefix, QCoro::Task<void> operation);
    /// Folds the card once, when the stored settings are first known.
    void foldOnceLoaded();

    std::shared_ptr<ReceiverOutputNotifier> m_notifier;
    std::shared_ptr<AllowedSendersNotifier> m_allowedSenders;
    std::unique_ptr<PacedListModel> m_shownEntries;
    std::shared_ptr<Clipboard> m_clipboard;
    bool m_settingsFolded = false;
    QMetaObject::Connection m_awaitingSettings;
};

/// How far apart the received codes table passes on its changes: 250 ms. A lone code still shows at once,
/// and a burst costs a frame for every few codes rather than one each: a frame of the whole window costs
/// 10 – 15 ms of CPU where the desktop renders in software.
extern const Provider<Duration> receivedCodesTablePaceProvider;
/// How far apart the count moves while the table is below the fold: 500 ms.
extern const Provider<Duration> receivedCodesHeldCountPaceProvider;
