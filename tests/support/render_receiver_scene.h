#pragma once

#include "base/registry.h"
#include "support/fake_receiver_output.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <memory>

class AppScope;
class QQuickWindow;

/// The receiver's part of quill_render: the output mode screen on recording output back-ends, with the
/// chosen mode, ports and platform, a table with rows in every status, the banner, or a settings dialog.
///   [--receiver-mode none|keyboard|serialPort|nativeApi] [--ports COM1,COM3] [--serial-port COM3]
///   [--device-platform linux|windows|web] [--rows] [--banner] [--allowed-senders]
///   [--dialog keyboard|nativeApi|allowedSenders]
/// --rows fills the table (two rows kept from before the screen opened); --banner ends with a message
/// without a code; --allowed-senders turns the switch on with the rows' sender allowed as "Склад 2" and
/// adds refused rows of another sender; --dialog opens a settings dialog.
class RenderReceiverScene {
public:
    RenderReceiverScene();
    void addOptions(QCommandLineParser& parser) const;
    /// Reads the options; call after the parser has processed the arguments.
    void configure(const QCommandLineParser& parser);
    /// Puts the recording back-ends, the platform and a fixed clock into the registry.
    void prepare(Registry& registry) const;
    /// Messages that arrive before the receiver screen exists (with --rows).
    void beforeConnected(AppScope& scope) const;
    /// Seeds the table and opens what was asked once the screen is up.
    void afterShown(AppScope& scope, QQuickWindow& window) const;

private:
    void deliver(AppScope& scope, const QString& id, const QString& code,
                 const QString& from = QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64")) const;
    void addAllowedSenders(AppScope& scope) const;

    QCommandLineOption m_mode;
    QCommandLineOption m_ports;
    QCommandLineOption m_serialPort;
    QCommandLineOption m_platform;
    QCommandLineOption m_rows;
    QCommandLineOption m_banner;
    QCommandLineOption m_allowedSenders;
    QCommandLineOption m_dialog;
    std::shared_ptr<FakeReceiverOutputService> m_outputs = std::make_shared<FakeReceiverOutputService>();
    QString m_modeName;
    std::optional<QString> m_selectedPort;
    QString m_platformName;
    bool m_withRows = false;
    bool m_withBanner = false;
    bool m_withAllowedSenders = false;
    QString m_dialogName;
};
