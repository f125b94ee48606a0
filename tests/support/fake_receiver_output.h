#pragma once

#include "base/one_shot.h"
#include "base/timing.h"
#include "features/receiver/receiver_output_contract.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

/// Output back-ends that record what they were asked to do, for tests of the receiver logic and the
/// screen. Each output starts and ends an entry in `events` ("start keyboard A", "end keyboard A"), so
/// tests can tell whether outputs overlapped. A code can be made to fail with a given exception, to wait
/// until released (`hold`), and every output can take `outputDelay`.
class FakeReceiverOutputService : public ReceiverOutputService {
public:
    struct Call {
        QString kind;   // "keyboard", "serial", "nativeApi"
        QString target; // the port or the endpoint; empty for the keyboard
        QString code;   // the code, or for the keyboard the segments' text joined
        QList<KeyboardOutputSegment> segments;
    };

    QStringList ports;
    /// When set, listing the ports throws it.
    std::exception_ptr listFailure;
    /// Outputs of these codes throw the exception.
    QHash<QString, std::exception_ptr> failures;
    /// Outputs of these codes wait until `release(code)`.
    QStringList held;
    Duration outputDelay{0};

    QList<Call> calls;
    QStringList events;
    int listCount = 0;
    bool disposed = false;
    /// Runs inside getAvailableSerialPorts (a test can call into the holder from there).
    std::function<void()> onList;

    QStringList getAvailableSerialPorts() override;
    QCoro::Task<void> writeToSerialPort(QString portName, QString text) override;
    QCoro::Task<void> sendToNativeApi(QString endpoint, QString text) override;
    QCoro::Task<void> emulateKeyboard(QList<KeyboardOutputSegment> segments) override;
    void dispose() override { disposed = true; }

    /// Lets a held output of `code` finish.
    void release(const QString& code);
    /// The codes output so far, in call order.
    [[nodiscard]] QStringList codes() const;

private:
    QCoro::Task<void> output(Call call);

    QHash<QString, Completion> m_holds;
};

/// The text of keyboard segments: text as is, keys as <name>, characters as <#code>.
[[nodiscard]] QString describeSegments(const QList<KeyboardOutputSegment>& segments);
