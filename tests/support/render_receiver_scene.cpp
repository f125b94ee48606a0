/*
 * Fills the receiver screen with repeatable sample data for rendering, as chosen by command-line
 * options. The calls build on each other: addOptions declares the options, configure reads them
 * and sets up the fake outputs, and prepare puts those outputs, the platform and a fixed clock
 * into the registry. beforeConnected and afterShown then feed messages through the connection's
 * own signal, so the rows come from the application's receiver logic.
 */
#include "render_receiver_scene.h"

#include "app/app_scope.h"
#include "core/providers/device_platform_provider.h"
#include "core/relay_payload.h"
#include "features/receiver/allowed_senders_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/receiver_output_service_native.h"

#include <QQuickWindow>

namespace {
// The literal is split after \x1d because a hex escape takes in every hex digit that follows:
// written in one piece, "\x1d21" would be read as a single character.
const QString failingCode = QStringLiteral("0104600000000000\x1d"
                                           "21FAIL");
// configure puts this code on hold and nothing here releases it, so its output stays unfinished
// while the scene is shown.
const QString runningCode = QStringLiteral("4607001234567");
} // namespace

RenderReceiverScene::RenderReceiverScene()
    : m_mode(QStringLiteral("receiver-mode"), QStringLiteral("receiver output mode"), QStringLiteral("mode"),
             QStringLiteral("none"))
    , m_ports(QStringLiteral("ports"), QStringLiteral("serial ports, comma separated"),
              QStringLiteral("list"), QStringLiteral("/dev/ttyS0,/dev/ttyUSB0,/dev/ttyUSB1"))
    , m_serialPort(QStringLiteral("serial-port"), QStringLiteral("selected serial port"),
                   QStringLiteral("name"))
    // Not "--platform": Qt takes that one for itself.
    , m_platform(QStringLiteral("device-platform"), QStringLiteral("device platform"), QStringLiteral("name"),
                 QStringLiteral("linux"))
    , m_rows(QStringLiteral("rows"), QStringLiteral("table rows in every status"))
    , m_banner(QStringLiteral("banner"), QStringLiteral("end with a message without a code"))
    , m_allowedSenders(QStringLiteral("allowed-senders"),
                       QStringLiteral("only allowed senders, one named, and refused rows"))
    , m_dialog(QStringLiteral("dialog"), QStringLiteral("settings dialog to open"),
               QStringLiteral("keyboard|nativeApi|allowedSenders")) {}

void RenderReceiverScene::addOptions(QCommandLineParser& parser) const {
    parser.addOptions(
        {m_mode, m_ports, m_serialPort, m_platform, m_rows, m_banner, m_allowedSenders, m_dialog});
}

// Has to run before prepare, which uses the platform name, and before messages are delivered,
// since the held and failing codes are set up here.
void RenderReceiverScene::configure(const QCommandLineParser& parser) {
    m_modeName = parser.value(m_mode);
    if (parser.isSet(m_serialPort))
        m_selectedPort = parser.value(m_serialPort);
    m_platformName = parser.value(m_platform);
    m_withRows = parser.isSet(m_rows);
    m_withBanner = parser.isSet(m_banner);
    m_withAllowedSenders = parser.isSet(m_allowedSenders);
    m_dialogName = parser.value(m_dialog);
    // Empty parts are skipped: "a,,b" gives two ports and an empty value gives none.
    m_outputs->ports = parser.value(m_ports).split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_outputs->held << runningCode;
    m_outputs->failures.insert(failingCode, std::make_exception_ptr(StateFailure(QStringLiteral(
                                                "Не удалось открыть /dev/ttyUSB1: Permission denied"))));
}

// Platform names other than "windows" and "web" fall back to Linux.
void RenderReceiverScene::prepare(Registry& registry) const {
    const DevicePlatform platform = m_platformName == QLatin1String("windows") ? DevicePlatform::windows
                                    : m_platformName == QLatin1String("web")   ? DevicePlatform::web
                                                                               : DevicePlatform::linux;
    registry.overrideWithValue<ReceiverOutputService>(receiverOutputServiceProvider, m_outputs);
    registry.overrideWithValue(devicePlatformProvider, std::make_shared<DevicePlatform>(platform));
    // Times seven seconds apart from 09:05:03, so the table reads the same on every run.
    auto tick = std::make_shared<int>(0);
    // Each reading moves the clock on: the first gives 09:05:03, the second 09:05:10, the third
    // 09:05:17. The counter is shared through a pointer so that copies of the function continue
    // one sequence; an additional reading anywhere shifts the later times.
    registry.overrideWithValue(clockProvider, std::make_shared<Clock>([tick] {
                                   const QDateTime at =
                                       QDateTime(QDate(2024, 5, 17), QTime(9, 5, 3)).addSecs(7 * (*tick)++);
                                   return Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
                               }));
}

// A null code sends an empty object, which is how the message without a code is made; an empty
// string would still send a code field.
void RenderReceiverScene::deliver(AppScope& scope, const QString& id, const QString& code,
                                  const QString& from) const {
    Q_EMIT scope.connection()->messageReceived(
        {id, from, code.isNull() ? Json::object() : relayPayloadOf(code)});
}

// The restriction and the one allowed sender are set before the two messages go out, because the
// stranger's codes are meant to be refused on arrival.
void RenderReceiverScene::addAllowedSenders(AppScope& scope) const {
    auto senders = scope.registry().read(allowedSendersProvider);
    senders->setOnlyAllowedSenders(true);
    senders->addSender(*DeviceUid::parse(u"5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64"), QStringLiteral("Склад 2"));
    const QString stranger = QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211");
    deliver(scope, QStringLiteral("r-1"), QStringLiteral("4600000000099"), stranger);
    deliver(scope, QStringLiteral("r-2"),
            QStringLiteral("0104600000000000\x1d"
                           "21XYZ"),
            stranger);
}

// The ids continue with m-3 in afterShown. They must stay distinct, as the receiver takes each id
// from a sender in only once.
void RenderReceiverScene::beforeConnected(AppScope& scope) const {
    if (!m_withRows)
        return;
    deliver(scope, QStringLiteral("m-1"), QStringLiteral("4601234567893"));
    deliver(scope, QStringLiteral("m-2"), QStringLiteral("https://example.com/item/42"));
}

void RenderReceiverScene::afterShown(AppScope& scope, QQuickWindow& window) const {
    // Without a receiver created by the screen there is nothing to fill, and read() would create
    // one.
    if (!scope.registry().contains(receiverOutputProvider))
        return;
    auto receiver = scope.registry().read(receiverOutputProvider);
    if (m_withRows) {
        // The mode is switched between deliveries so that the table has rows from different modes;
        // each message has to follow the selection it belongs to.
        receiver->selectMode(ReceiverOutputMode::keyboard);
        deliver(scope, QStringLiteral("m-3"),
                QStringLiteral("0104600000000000\x1d"
                               "21ABC"));
        // Index 1 is the second listed port, /dev/ttyUSB0 by default; with fewer than two ports
        // value() gives an empty string instead of failing.
        receiver->selectSerialPort(m_outputs->ports.value(1));
        receiver->selectMode(ReceiverOutputMode::serialPort);
        deliver(scope, QStringLiteral("m-4"), failingCode);
        deliver(
            scope, QStringLiteral("m-5"),
            QStringLiteral("  Код с пробелами и очень длинным текстом, который не помещается в две строки "
                           "таблицы приёмника, потому что он очень длинный  "));
    }
    // The requested port and mode are applied only now, after the sample rows that needed modes of
    // their own.
    receiver->selectSerialPort(m_selectedPort);
    // A mode name that is not known selects none.
    receiver->selectMode(receiverOutputModeNames().valueNamed(m_modeName).value_or(ReceiverOutputMode::none));
    if (m_withRows) {
        // In the chosen mode: a failing output, then one that is still running.
        deliver(scope, QStringLiteral("m-6"), failingCode);
        deliver(scope, QStringLiteral("m-7"), runningCode);
    }
    // As after a restart with this mode stored: the card opens folded when the mode works.
    if (auto* controller = window.findChild<QObject*>(QStringLiteral("outputModeController")))
        controller->setProperty("settingsFolded", receiver->isOutputAvailable());
    // Comes after the rows above, so the restriction is not yet on when they arrive.
    if (m_withAllowedSenders)
        addAllowedSenders(scope);
    // Sent last, so that no later message follows the one without a code.
    if (m_withBanner)
        deliver(scope, QStringLiteral("m-8"), QString());
    // Dialogs are opened by invoking a QML method on an item found by its object name. If the item
    // is not on the screen, no dialog opens and rendering goes on; renaming the item or method in
    // QML has the same effect.
    if (m_dialogName == QLatin1String("allowedSenders")) {
        if (auto* bar = window.findChild<QObject*>(QStringLiteral("allowedSendersSwitch")))
            QMetaObject::invokeMethod(bar, "listRequested");
    } else if (!m_dialogName.isEmpty()) {
        // Any other non-empty name than "keyboard" ends up at the native API settings here.
        if (auto* selector = window.findChild<QObject*>(QStringLiteral("outputModeSelector")))
            QMetaObject::invokeMethod(selector, m_dialogName == QLatin1String("keyboard")
                                                    ? "keyboardSettingsRequested"
                                                    : "nativeApiSettingsRequested");
    }
}
