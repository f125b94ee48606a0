#pragma once

#include "app/screen_controller.h"
#include "received_codes_model.h"
#include "receiver_output_state.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <memory>

class Clipboard;
class ReceiverOutputNotifier;

/// The behaviour of the output mode screen: it watches the receiver holder (creating it on first use),
/// mirrors its snapshot for the view, keeps the received codes table model in step with it, and passes
/// the screen's actions to the holder. Settings changes are started, not awaited; one that cannot be
/// stored is reported through `noticeRequested`.
class OutputModeController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ReceiverOutputState state READ state NOTIFY stateChanged)
    Q_PROPERTY(ReceivedCodesModel* entries READ entries CONSTANT)

public:
    explicit OutputModeController(QObject* parent = nullptr);
    ~OutputModeController() override;

    [[nodiscard]] const ReceiverOutputState& state() const { return m_state; }
    [[nodiscard]] ReceivedCodesModel* entries() { return &m_entries; }
    /// The holder, once attached (tests).
    [[nodiscard]] ReceiverOutputNotifier* notifier() const { return m_notifier.get(); }

    /// A `ReceiverOutputMode` value.
    Q_INVOKABLE void selectMode(int mode);
    Q_INVOKABLE void selectSerialPort(const QString& name);
    Q_INVOKABLE void refreshSerialPorts();
    Q_INVOKABLE void clearEntries();
    Q_INVOKABLE void clearError();
    Q_INVOKABLE void repeatOutput(const QString& id);
    /// Puts the code on the clipboard as plain text.
    Q_INVOKABLE void copyCode(const QString& code);

Q_SIGNALS:
    /// The settings part of the snapshot changed (a change of the table alone shows in `entries`).
    void stateChanged();
    /// A short text for a transient notice (a setting that could not be stored).
    void noticeRequested(const QString& text);

protected:
    void attach(Registry& registry) override;

private:
    void follow();
    QCoro::Task<void> reportFailureOf(QString prefix, QCoro::Task<void> operation);

    std::shared_ptr<ReceiverOutputNotifier> m_notifier;
    std::shared_ptr<Clipboard> m_clipboard;
    ReceiverOutputState m_state;
    ReceivedCodesModel m_entries;
};
