/*
 * Stands in for the serial, native API and keyboard back-ends by turning each request into a Call
 * and passing it to one shared coroutine. That coroutine records, delays, holds and fails in this
 * order, by the call's code.
 */
#include "fake_receiver_output.h"

#include "support/enum_text.h"

QStringList FakeReceiverOutputService::getAvailableSerialPorts() {
    // Counted before the callback and the failure, so failed listings count too.
    ++listCount;
    if (onList)
        onList();
    if (listFailure)
        std::rethrow_exception(listFailure);
    return ports;
}

QCoro::Task<void> FakeReceiverOutputService::writeToSerialPort(QString portName, QString text) {
    return output({QStringLiteral("serial"), portName, text, {}});
}

QCoro::Task<void> FakeReceiverOutputService::sendToNativeApi(QString endpoint, QString text) {
    return output({QStringLiteral("nativeApi"), endpoint, text, {}});
}

QCoro::Task<void> FakeReceiverOutputService::emulateKeyboard(QList<KeyboardOutputSegment> segments) {
    return output({QStringLiteral("keyboard"), QString(), describeSegments(segments), segments});
}

QCoro::Task<void> FakeReceiverOutputService::output(Call call) {
    calls.append(call);
    const QString name = call.kind + QLatin1Char(' ') + call.code;
    // Logged before the delay and hold, so a waiting output has a start without an end.
    events << QStringLiteral("start ") + name;
    if (outputDelay.count() > 0)
        co_await delayFor(outputDelay);
    if (held.contains(call.code)) {
        // Outputs held under the same code share one completion, so a single release lets them all
        // go on.
        const Completion hold = m_holds.contains(call.code) ? m_holds.value(call.code) : Completion();
        m_holds.insert(call.code, hold);
        co_await hold;
    }
    // The end entry precedes the throw, so failing outputs have one as well.
    events << QStringLiteral("end ") + name;
    if (const auto failure = failures.constFind(call.code); failure != failures.constEnd())
        std::rethrow_exception(*failure);
}

void FakeReceiverOutputService::release(const QString& code) {
    held.removeAll(code);
    if (!m_holds.contains(code))
        m_holds.insert(code, Completion());
    m_holds.value(code).complete(Done{});
}

QStringList FakeReceiverOutputService::codes() const {
    QStringList result;
    for (const Call& call : calls)
        result << call.code;
    return result;
}

// Text "A" followed by character code 29 gives "A<#29>".
QString describeSegments(const QList<KeyboardOutputSegment>& segments) {
    QString text;
    for (const KeyboardOutputSegment& segment : segments) {
        if (segment.text)
            text += *segment.text;
        else if (segment.key)
            text += QLatin1Char('<') + enumName(segment.key->key) + QLatin1Char('>');
        else if (segment.characterCode)
            text += QStringLiteral("<#%1>").arg(*segment.characterCode);
    }
    return text;
}
