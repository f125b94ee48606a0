/*
 * Declares a Qt Test class whose private slots share one certificate holder and one relay as
 * fixture state. Qt Test calls initTestCase once before the tests, then init and cleanup around
 * every test function and every data row. A slot ending in _data runs just before its namesake and
 * fills the table that the namesake fetches from.
 */
#pragma once

#include "fake_relay.h"
#include "test_certificates.h"

#include <QObject>
#include <QSslConfiguration>
#include <memory>

/// The connection holder against an in-process TLS relay.
class ConnectionNotifierTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificates> m_certificates;
    // Declared after the certificates, so destruction in reverse order removes the relay first.
    std::unique_ptr<FakeRelay> m_relay;

    [[nodiscard]] QSslConfiguration trusting() const;

    /// Answers every first message with this relay error.
    void refuseEverything(const char* code, const char* message);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void productionLimits();
    void registersThenAuthenticatesWithTheStoredToken();
    void blankTokenRegisters();
    void versionPolicyBlocksWithoutSocket_data();
    void versionPolicyBlocksWithoutSocket();
    void relayUpdateRequiredClosesTheSocket();
    void threeFailedAttempts();
    void retryNowWhileWaitingDoesNothing();
    void refusedTokenRegistersAnew();
    void failedFirstAnswer_data();
    void failedFirstAnswer();
    void untrustedCertificateIsRefused();
    void failuresBeforeTheFirstAttempt_data();
    void failuresBeforeTheFirstAttempt();
    void policyRequestFailureFailsTheAttempt();
    void dropCausesOneReconnect();
    void sendWhileConnectingFailsAtOnce();
    void sendsAndAcknowledgements();
    void laterMessagesGoToTheStreams();
    void disposeWhileWaitingEndsTheCycle();
};
