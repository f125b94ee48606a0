#pragma once

#include <QCoroTask>
#include <QString>

/// What the camera page calls to send a recognised code at once (the scanner screen implements it):
/// completes when the code was delivered, fails with the failure otherwise.
class AutomaticCodeSender {
public:
    virtual ~AutomaticCodeSender() = default;
    virtual QCoro::Task<void> sendScannedCodeAutomatically(QString code) = 0;
};
