/*
 * Declares the slots Qt Test runs in order of declaration: a slot whose name ends in _data fills a
 * table first, and its partner of the same name then runs once for each row.
 */
#pragma once

#include <QObject>

/// Tables of frames through the relay protocol functions.
class RelayProtocolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodeMessage_data();
    void decodeMessage();
    void requiredMembers_data();
    void requiredMembers();
    void clientPolicy_data();
    void clientPolicy();
    void clientPolicyFields();
    void firstMessages();
    void handshake_data();
    void handshake();
    void laterMessages_data();
    void laterMessages();
    void textAndBytesDecodeAlike();
    void unsupportedLaterFrame();
    void deepNestingIsRefusedNotOverflowed();
    void relaySend_data();
    void relaySend();
    void relaySendKeepsPayloadOrder();
};
