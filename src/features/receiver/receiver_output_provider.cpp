/*
 * Keeps the receiver's settings, error banner and received codes table together and moves data
 * between them, the message inbox and the stored preferences. The provider constructs the holder
 * and calls `build`, which subscribes to the inbox, turns the kept messages into rows and starts
 * the restore. Messages that must wait for the settings sit in `m_pendingMessages` until the
 * restore has published its result. Settings operations replace the snapshot through `publish`
 * first and write the preferences afterwards, so the screen does not wait for storage. `dispose`
 * cuts the subscription and stops a restore that is still waiting.
 */
#include "receiver_output_provider.h"

#include "allowed_senders_provider.h"
#include "base/failure.h"
#include "base/object_guard.h"
#include "base/text.h"
#include "base/timing.h"
#include "core/client_version_policy.h"
#include "core/providers/device_platform_provider.h"
#include "keyboard_text_safety.h"
#include "native_api_output.h"
#include "platform/preferences_store.h"
#include "receiver_output_service_native.h"
#include "refusal_replies.h"
#include "taken_message_ids.h"

#include <algorithm>

namespace {
// The keys address values saved by earlier runs. Renaming one makes its stored value read as
// missing, and the setting falls back to its default.
const QString modeKey = QStringLiteral("receiver_output_mode");
const QString serialPortKey = QStringLiteral("receiver_serial_port");
const QString rulesKey = QStringLiteral("receiver_keyboard_character_rules_v2");
const QString rulesV1Key = QStringLiteral("receiver_keyboard_character_rules_v1");
const QString appendEnterKey = QStringLiteral("receiver_keyboard_append_enter_v1");
const QString endpointKey = QStringLiteral("receiver_native_api_endpoint_v1");

const QString chooseSerialPortText = QStringLiteral("Выберите последовательный порт");

/// The stored endpoint in canonical form; the default when it is missing or no longer valid.
QString restoredEndpoint(const std::optional<QString>& stored) {
    const QString fallback = QString::fromLatin1(defaultReceiverNativeApiEndpoint);
    try {
        // Parsing and formatting again yields the canonical text. Only a malformed endpoint is
        // absorbed here; another kind of exception passes on and fails the whole restore.
        return nativeApiEndpointText(parseNativeApiEndpoint(stored.value_or(fallback)));
    } catch (const FormatFailure&) {
        return fallback;
    }
}
} // namespace

// Connects nothing to the inbox; that waits for `build`. `allowedSenders` may be null and is
// checked before use, while a null `takenMessages` is replaced by a fresh instance, so later code
// uses it without a check.
ReceiverOutputNotifier::ReceiverOutputNotifier(std::shared_ptr<ReceiverOutputService> outputService,
                                               std::shared_ptr<RelayMessageInbox> messages,
                                               DevicePlatform platform, std::shared_ptr<Clock> clock,
                                               std::shared_ptr<AllowedSendersNotifier> allowedSenders,
                                               std::shared_ptr<TakenMessageIds> takenMessages,
                                               std::shared_ptr<RefusalReplies> refusalReplies,
                                               QObject* parent)
    : QObject(parent)
    , m_outputService(std::move(outputService))
    , m_messages(std::move(messages))
    , m_clock(std::move(clock))
    , m_allowedSenders(std::move(allowedSenders))
    , m_takenMessages(takenMessages ? std::move(takenMessages) : std::make_shared<TakenMessageIds>())
    , m_refusalReplies(std::move(refusalReplies))
    , m_state(ReceiverOutputState::initial(platform)) {
    if (m_allowedSenders) {
        // The table's callback holds a weak pointer, so it adds no owner to the senders list and
        // gives no name once that list is gone.
        m_entries.setSenderNames([senders = QPointer<AllowedSendersNotifier>(m_allowedSenders.get())](
                                     const QString& uid) -> std::optional<QString> {
            return senders ? senders->nameOf(uid) : std::nullopt;
        });
        // Names come through the callback above, so the table has to be told by uid when one may
        // have changed.
        connect(m_allowedSenders.get(), &AllowedSendersNotifier::senderChanged, this,
                [this](const QString& uid) { m_entries.showSenderChanged(uid); });
    }
}

// Disconnects while the members still exist; QObject's own cleanup would come after they are
// destroyed. An empty or already cut connection is harmless here.
ReceiverOutputNotifier::~ReceiverOutputNotifier() {
    disconnect(m_subscription);
}

void ReceiverOutputNotifier::build() {
    if (m_messages) {
        // The connection is stored so that `dispose` can end it while the object itself lives on.
        m_subscription = connect(m_messages.get(), &RelayMessageInbox::messageReceived, this,
                                 &ReceiverOutputNotifier::receiveMessage);
        // Codes that came before anyone listened are shown, newest first, but not output: typing them into
        // whatever window has the focus now would surprise the user. The repeat button outputs one on demand.
        // A sender that is not allowed is refused here as it would be later.
        for (const ArrivedRelayMessage& arrived : m_messages->takeKeptMessages()) {
            const RelayMessage& message = arrived.message;
            // Skipped ahead of the id bookkeeping, so a refusal is not remembered as a taken
            // message.
            if (isRefusalPayload(message.payload))
                continue;
            const auto code = qrCodeFromRelayPayload(message.payload);
            if (!code) {
                // Processed after the restore like any message that came while loading: banner, no row.
                m_pendingMessages.append(message);
                continue;
            }
            // Also catches duplicates within the kept list. With two copies of id 7 from one
            // sender, the first is remembered below and makes a row, and the second lands here and
            // adds none.
            if (m_takenMessages->contains(message.from, message.id)) {
                showReceivedAgain(message);
                continue;
            }
            // Remembered before the sender is judged, so a refused code counts as taken too and
            // its later copies go through `showReceivedAgain`.
            m_takenMessages->remember(message.from, message.id);
            const bool accepted = acceptsSender(message.from);
            // Each row goes on top, so the newest-first order relies on the inbox handing the
            // messages over oldest first. The row carries the arrival time from the inbox, not the
            // current time, and mode none because nothing was output.
            m_entries.prepend(
                ReceivedQrEntry(nextSerial(), message.id, message.from, *code,
                                localDateTimeOf(arrived.receivedAt), ReceiverOutputMode::none,
                                accepted ? ReceivedQrStatus::received : ReceivedQrStatus::refused),
                maxEntries);
            if (!accepted)
                answerRefusal(message.from, message.id);
        }
    }
    // A QCoro task starts at once and keeps running when its handle is dropped. This call
    // therefore returns at the first wait inside, with the settings still loading.
    restoreSettings();
}

// Needed apart from the destructor because other owners may keep the object alive. Calling it
// twice does no harm.
void ReceiverOutputNotifier::dispose() {
    m_isDisposed = true;
    disconnect(m_subscription);
}

void ReceiverOutputNotifier::publish(ReceiverOutputState::Changes changes) {
    // Each operation says what it changes: the settings, the banner or both.
    const bool settings = changes.changesSettings();
    // `lastError` is doubly optional: an unset outer value leaves the banner alone, a set but
    // empty inner one clears it. Clearing a banner that is already empty compares equal and sends
    // no signal. Both flags are computed before `changes` is moved from.
    const bool banner = changes.lastError && *changes.lastError != m_state.lastError();
    m_state = m_state.copyWith(std::move(changes));
    // Signals go out after the snapshot is replaced, so a slot that reads the properties sees the
    // new values.
    if (settings)
        Q_EMIT stateChanged();
    if (banner)
        Q_EMIT lastErrorChanged();
}

std::shared_ptr<PreferencesStore> ReceiverOutputNotifier::preferences() {
    return PlatformServices::get<PreferencesStore>(QString::fromLatin1(ServiceName::preferences));
}

// Collects every stored value into one set of changes and publishes it as a single snapshot. If
// any read throws, none of the values is applied and the banner tells why.
QCoro::Task<void> ReceiverOutputNotifier::restoreSettings() {
    // A wait wrapped in the guard ends in `ObjectGone` when the holder was destroyed meanwhile.
    // The empty handler at the end then finishes the coroutine without touching a member.
    const ObjectGuard alive(this);
    try {
        // The holder is handed out first; the settings arrive as a later snapshot.
        co_await alive(delayFor(Duration{0}));
        std::optional<ReceiverOutputState::Changes> restored;
        std::exception_ptr failure;
        try {
            const auto store = preferences();
            const bool supported = m_state.isOutputSupported();
            const bool windowsActions = m_state.supportsWindowsOnlyActions();
            // Without output support the list stays empty, so a stored port cannot match below and
            // is not selected.
            const QStringList ports = supported ? m_outputService->getAvailableSerialPorts() : QStringList();

            std::optional<QString> port;
            if (const auto stored = store->getString(serialPortKey)) {
                const QString name = trimmed(*stored);
                // A stored port that is not present now is left unselected but stays in the
                // preferences. With COM3 stored and only COM1 found, the mode below becomes none,
                // yet a later start that finds COM3 can restore both.
                if (ports.contains(name))
                    port = name;
            }

            ReceiverOutputMode mode = ReceiverOutputMode::none;
            if (const auto stored = store->getString(modeKey))
                mode = receiverOutputModeNames().valueNamed(*stored).value_or(ReceiverOutputMode::none);
            if (!supported || (mode == ReceiverOutputMode::serialPort && !port))
                mode = ReceiverOutputMode::none;

            // The earlier rule format is read only while the current one was never written.
            std::optional<QString> rulesText = store->getString(rulesKey);
            // Tells the decoder which format it gets. It turns true only when the current key is
            // missing and the earlier one holds text; with neither present it stays false.
            bool migrate = false;
            if (!rulesText) {
                rulesText = store->getString(rulesV1Key);
                migrate = rulesText.has_value();
            }
            const auto rules = decodeKeyboardCharacterRules(rulesText, migrate, windowsActions);
            const bool appendEnter = store->getBool(appendEnterKey).value_or(false);
            const QString endpoint = restoredEndpoint(store->getString(endpointKey));

            // Writing the current key makes the next start skip the earlier one. This runs inside
            // the inner try, so a failed write counts as a failed restore.
            if (migrate)
                store->setString(rulesKey, encodeKeyboardCharacterRules(rules));

            restored = ReceiverOutputState::Changes{.mode = mode,
                                                    .isLoadingSettings = false,
                                                    .availableSerialPorts = ports,
                                                    .keyboardCharacterRules = rules,
                                                    .appendEnterToKeyboardOutput = appendEnter,
                                                    .nativeApiEndpoint = endpoint,
                                                    .selectedSerialPort = ReceiverOutputState::setTo(port),
                                                    .lastError = ReceiverOutputState::setAbsent()};
        } catch (...) {
            failure = std::current_exception();
        }
        // `dispose` may have been called during the wait while the object still has owners.
        // Leaving here also keeps the pending messages from being processed.
        if (m_isDisposed)
            co_return;
        if (restored) {
            // Unreadable allowed senders do not hold back the restored settings; they only replace
            // the cleared banner with an error.
            if (const auto unreadable = m_allowedSenders ? m_allowedSenders->loadFailure() : std::nullopt)
                restored->lastError = ReceiverOutputState::setTo(
                    QStringLiteral("Не удалось загрузить разрешённые источники: ") + *unreadable);
            publish(std::move(*restored));
        } else {
            // The settings keep their previous values, but the loading flag must still drop, or
            // incoming messages would go on being queued.
            publish(
                {.isLoadingSettings = false,
                 .lastError = ReceiverOutputState::setTo(
                     QStringLiteral("Не удалось загрузить настройки приёмника: ") + displayTextOf(failure))});
        }
        // Runs after either publish, because the queued messages are to be handled with the mode
        // and settings just put in place.
        processMessagesReceivedWhileLoading();
    } catch (const ObjectGone&) {
    }
}

QCoro::Task<void> ReceiverOutputNotifier::selectMode(ReceiverOutputMode mode) {
    // Mode none is accepted on every platform; another mode is silently ignored where output is
    // not supported.
    if (mode != ReceiverOutputMode::none && !m_state.isOutputSupported())
        co_return;
    // Serial port mode without a port is still selected and stored, with the banner asking for a
    // port. Choosing one in `selectSerialPort` clears that banner.
    const bool needsPort = mode == ReceiverOutputMode::serialPort && !m_state.selectedSerialPort();
    publish({.mode = mode,
             .lastError = needsPort ? ReceiverOutputState::setTo(chooseSerialPortText)
                                    : ReceiverOutputState::setAbsent()});
    preferences()->setString(modeKey, receiverOutputModeNames().nameOf(mode));
}

QCoro::Task<void> ReceiverOutputNotifier::selectSerialPort(std::optional<QString> name) {
    std::optional<QString> port;
    // A missing or blank name, such as two spaces, leaves `port` empty, which clears the selection
    // and removes the stored key. The mode is not changed by that.
    if (name && !trimmed(*name).isEmpty())
        port = trimmed(*name);
    // Checked against the list last read, so a port plugged in since then is ignored until
    // `refreshSerialPorts` has found it.
    if (port && !m_state.availableSerialPorts().contains(*port))
        co_return;
    publish({.selectedSerialPort = ReceiverOutputState::setTo(port),
             .lastError = ReceiverOutputState::setAbsent()});
    if (port)
        preferences()->setString(serialPortKey, *port);
    else
        preferences()->remove(serialPortKey);
}

QCoro::Task<void> ReceiverOutputNotifier::refreshSerialPorts() {
    // `publish` signals synchronously, so a slot could call this again in the middle of a refresh;
    // the flag turns such a call away.
    if (!m_state.isOutputSupported() || m_state.isRefreshingPorts())
        co_return;
    publish({.isRefreshingPorts = true, .lastError = ReceiverOutputState::setAbsent()});
    try {
        const QStringList ports = m_outputService->getAvailableSerialPorts();
        std::optional<QString> port = m_state.selectedSerialPort();
        // If COM3 was selected in serial port mode and the new list holds only COM1, the selection
        // is cleared and the mode falls to none, in the snapshot and in the preferences.
        if (port && !ports.contains(*port))
            port.reset();
        ReceiverOutputMode mode = m_state.mode();
        if (mode == ReceiverOutputMode::serialPort && !port)
            mode = ReceiverOutputMode::none;
        publish({.mode = mode,
                 .isRefreshingPorts = false,
                 .availableSerialPorts = ports,
                 .selectedSerialPort = ReceiverOutputState::setTo(port)});
        // Runs even when nothing was selected before, so it also erases a stored port that the
        // restore had found absent.
        if (!port)
            preferences()->remove(serialPortKey);
        if (mode != ReceiverOutputMode::serialPort)
            preferences()->setString(modeKey, receiverOutputModeNames().nameOf(mode));
    } catch (const std::exception& error) {
        // The flag has to be reset on this path too, otherwise the check at the top would reject
        // every later refresh.
        publish({.isRefreshingPorts = false,
                 .lastError = ReceiverOutputState::setTo(
                     wrapDisplayText(QStringLiteral("Не удалось обновить список портов: "), error))});
    }
}

QCoro::Task<void> ReceiverOutputNotifier::saveKeyboardSettings(QList<KeyboardCharacterRule> rules,
                                                               bool appendEnter) {
    // The normalized list is the one checked, published and stored, so the screen and the
    // preferences hold the same rules. All checks come before `publish`, so a rejected rule leaves
    // the state untouched.
    const auto normalized = normalizeKeyboardCharacterRules(rules, m_state.supportsWindowsOnlyActions());
    // The dialog refuses such a replacement first; nothing else may store one either.
    for (const KeyboardCharacterRule& rule : normalized) {
        if (hasControlCharacters(rule.replacement()))
            throw FormatFailure(replacementHasControlCharactersText());
    }
    publish({.keyboardCharacterRules = normalized,
             .appendEnterToKeyboardOutput = appendEnter,
             .lastError = ReceiverOutputState::setAbsent()});
    // Both writes are attempted even when the first fails; the first failure is reported.
    const auto store = preferences();
    std::exception_ptr failure;
    try {
        store->setString(rulesKey, encodeKeyboardCharacterRules(normalized));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        store->setBool(appendEnterKey, appendEnter);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    // With no wait in the body, this statement is what makes the function a coroutine. An
    // exception thrown above is kept in the task and reaches a caller that awaits it.
    co_return;
}

QCoro::Task<void> ReceiverOutputNotifier::saveNativeApiEndpoint(QString text) {
    // Uses the same canonical form as `restoredEndpoint`, and parses first so that bad text throws
    // before anything is published or stored.
    const QString endpoint = nativeApiEndpointText(parseNativeApiEndpoint(text));
    publish({.nativeApiEndpoint = endpoint, .lastError = ReceiverOutputState::setAbsent()});
    preferences()->setString(endpointKey, endpoint);
    co_return;
}

// The remembered message ids stay, so a repeated copy of a cleared code is still recognised and
// does not come back as a new row.
void ReceiverOutputNotifier::clearEntries() {
    m_entries.clear();
    publish({.lastError = ReceiverOutputState::setAbsent()});
}

void ReceiverOutputNotifier::clearError() {
    publish({.lastError = ReceiverOutputState::setAbsent()});
}

const Provider<RelayMessageInbox> receiverRelayMessagesProvider{
    QStringLiteral("receiverRelayMessagesProvider"),
    [](ProviderRef& ref) { return ref.watch(relayMessageInboxProvider); }};

const Provider<ReceiverOutputNotifier> receiverOutputProvider{
    QStringLiteral("receiverOutputProvider"), [](ProviderRef& ref) {
        auto service = ref.watch(receiverOutputServiceProvider);
        auto messages = ref.watch(receiverRelayMessagesProvider);
        const DevicePlatform platform = *ref.watch(devicePlatformProvider);
        // The clock is read rather than watched, so replacing it does not rebuild the holder.
        auto notifier = std::make_shared<ReceiverOutputNotifier>(
            std::move(service), std::move(messages), platform, ref.read(clockProvider),
            ref.watch(allowedSendersProvider), ref.watch(takenMessageIdsProvider),
            ref.watch(refusalRepliesProvider));
        // Called before the holder is handed out, so its first user already finds the rows of the
        // kept messages while the settings are still loading.
        notifier->build();
        // A strong pointer here would let the cleanup callback itself keep the holder alive. If it
        // is already gone, there is nothing left to dispose.
        ref.onDispose([weak = std::weak_ptr<ReceiverOutputNotifier>(notifier)] {
            if (auto alive = weak.lock())
                alive->dispose();
        });
        return notifier;
    }};
