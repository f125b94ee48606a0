/*
 * Turns key events into keysym notifications on a desktop portal session over D-Bus. `open()`
 * probes the portal through `isOffered()`, then runs CreateSession, SelectDevices and Start in
 * that order, each as a `request()` that suspends until the portal's Response signal arrives.
 * After that `sendKey()` and `sendCharacter()` both end in `sendKeysym()`, which queues the
 * unanswered call in `m_pending` and tracks pressed keys in `m_held`. Errors of those calls
 * surface later, in `confirm()` or at the next event, and drop the session so that the following
 * `open()` builds a new one. An empty `m_session` means that no session is open.
 */
#include "portal_key_injector.h"

#include "base/failure.h"
#include "key_keysyms.h"
#include "platform/preferences_store.h"
#include "virtual_keymap.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString remoteDesktop = u"org.freedesktop.portal.RemoteDesktop"_s;
const QString requestInterface = u"org.freedesktop.portal.Request"_s;
const QString sessionInterface = u"org.freedesktop.portal.Session"_s;
// A bit in the portal's device mask, hence tested with `&`: a mask of 3 contains it, a mask of 2
// does not.
constexpr uint keyboardDevice = 1;
/// The user's grant lasts until the user revokes it.
constexpr uint persistUntilRevoked = 2;

QString noAccess(const QString& reason) {
    return u"Wayland: нет доступа к вводу с клавиатуры: "_s + reason;
}

// Addresses the portal's fixed object. Close is built separately, because it goes to the session's
// own path.
QDBusMessage portalCall(const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    call.setArguments(arguments);
    return call;
}

} // namespace

void PortalSignals::onResponse(uint response, const QVariantMap& values) {
    // The first outcome wins: a Response and the portal's exit can both arrive, and the later one
    // must not replace what `request()` reads.
    if (code)
        return;
    // Both fields are set before the signal, since whoever waits for `answered` reads them once it
    // resumes.
    code = response;
    results = values;
    Q_EMIT answered();
}

// Stands in for a Response that can no longer come, so a waiting `request()` ends instead of
// staying suspended.
void PortalSignals::onVanished() {
    if (code)
        return;
    code = vanishedCode;
    Q_EMIT answered();
    Q_EMIT closed();
}

void PortalSignals::onClosed(const QVariantMap&) {
    Q_EMIT closed();
}

PortalKeyInjector::PortalKeyInjector(QDBusConnection bus, std::shared_ptr<PreferencesStore> preferences)
    : m_bus(std::move(bus))
    , m_preferences(std::move(preferences)) {}

// Sends without waiting for replies, as a destructor cannot suspend. The releases go out before
// Close, because the session they name must still exist when the portal handles them.
PortalKeyInjector::~PortalKeyInjector() {
    if (m_session.isEmpty())
        return;
    for (const std::uint32_t keysym : std::as_const(m_held)) {
        m_bus.asyncCall(portalCall(remoteDesktop, u"NotifyKeyboardKeysym"_s,
                                   {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(),
                                    static_cast<int>(keysym), uint(0)}));
    }
    QDBusMessage close =
        QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, u"Close"_s);
    m_bus.asyncCall(close);
}

QCoro::Task<bool> PortalKeyInjector::isOffered() {
    // Keeps the object alive across the suspension even if the caller drops its last reference. It
    // requires the injector to be owned by a `shared_ptr`; otherwise `shared_from_this()` throws.
    const auto self = shared_from_this();
    // Braced lists inside a co_await expression do not compile with GCC 12: build the call first.
    const QDBusMessage call = portalCall(u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s, {remoteDesktop});
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    // A missing portal comes back as an error message, not an exception, and so counts as "not
    // offered".
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_reason = u"нет портала удалённого доступа (%1)"_s.arg(remoteDesktop);
        m_offered = false;
        co_return false;
    }
    // An absent property converts to 0, which reads as version 0 and no devices.
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    m_version = properties.value(u"version"_s).toUInt();
    if (!(properties.value(u"AvailableDeviceTypes"_s).toUInt() & keyboardDevice)) {
        m_reason = u"портал удалённого доступа не предлагает клавиатуру"_s;
        m_offered = false;
        co_return false;
    }
    m_reason.clear();
    m_offered = true;
    co_return true;
}

QCoro::Task<KeyboardPath> PortalKeyInjector::path() {
    co_return KeyboardPath::waylandPortal;
}

QString PortalKeyInjector::nextToken() {
    // Unique in the process: a request path is made of the connection's name and the token.
    static int tokens = 0;
    return u"quillpost%1"_s.arg(++tokens);
}

// Predicts where the portal will put the request object. With the unique name `:1.42` and the
// token `quillpost3`, the colon is cut, the dot replaced, and the path ends in
// `/request/1_42/quillpost3`.
QString PortalKeyInjector::requestPath(const QString& token) const {
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + u"/request/"_s + sender + QLatin1Char('/') + token;
}

// Makes one portal call and waits for its outcome in two stages: the method reply only names the
// request object, the Response signal carries the result. `token` must equal the handle_token
// inside `arguments`, or listening starts on the wrong path. The parameters are taken by value
// because the coroutine can outlive the caller's expressions.
QCoro::Task<QVariantMap> PortalKeyInjector::request(QString method, QVariantList arguments, QString token) {
    const auto self = shared_from_this();
    // The answer comes as a signal of a request object; listen before asking, so it cannot be missed.
    PortalSignals answer;
    QString path = requestPath(token);
    const char* slot = SLOT(onResponse(uint, QVariantMap));
    m_bus.connect(portalService, path, requestInterface, u"Response"_s, &answer, slot);
    // If the portal exits while the user's dialog is open, no Response follows; without this
    // watcher the wait below would never end.
    QDBusServiceWatcher watcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &answer,
                     &PortalSignals::onVanished);

    const QDBusMessage call = portalCall(remoteDesktop, method, arguments);
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_bus.disconnect(portalService, path, requestInterface, u"Response"_s, &answer, slot);
        throw PlatformFailure(u"Wayland: портал удалённого доступа: "_s + reply.errorMessage());
    }
    const QString handle = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    // Skipped once an outcome is set, as there is nothing left to listen for.
    if (!handle.isEmpty() && handle != path && !answer.code) {
        // Portals older than the handle_token option answer on a path of their own.
        m_bus.disconnect(portalService, path, requestInterface, u"Response"_s, &answer, slot);
        path = handle;
        m_bus.connect(portalService, path, requestInterface, u"Response"_s, &answer, slot);
    }
    // The outcome may have arrived during the first await. Its signal is then already spent, and
    // waiting for it would hang.
    if (!answer.code)
        co_await qCoro(&answer, &PortalSignals::answered);
    m_bus.disconnect(portalService, path, requestInterface, u"Response"_s, &answer, slot);
    // `code` has a value on both ways to this point: it was either found set above or set just
    // before `answered` was emitted.
    switch (*answer.code) {
    case 0:
        co_return answer.results;
    case 1:
        throw PlatformFailure(noAccess(u"запрос на удалённое управление отклонён"_s));
    case PortalSignals::vanishedCode:
        throw PlatformFailure(u"Wayland: портал удалённого доступа завершил работу"_s);
    default:
        throw PlatformFailure(noAccess(u"портал удалённого доступа прервал запрос"_s));
    }
}

// `m_session` is assigned only after every step has succeeded, so a failure at an earlier await
// leaves the injector closed and the next call starts over.
QCoro::Task<void> PortalKeyInjector::open() {
    const auto self = shared_from_this();
    if (!m_session.isEmpty())
        co_return;
    if (!m_offered && !co_await isOffered())
        throw PlatformFailure(noAccess(m_reason));
    // A session that ended through its Closed signal clears only `m_session`. Its unanswered calls
    // and held keys would otherwise be counted against the new one.
    m_pending.clear();
    m_held.clear();

    // Two names are needed: one for the session object, one for the request that creates it.
    const QString sessionToken = nextToken();
    const QString createToken = nextToken();
    const QVariantList createArguments{
        QVariantMap{{u"handle_token"_s, createToken}, {u"session_handle_token"_s, sessionToken}}};
    const QVariantMap created = co_await request(u"CreateSession"_s, createArguments, createToken);
    // Documented as a string, sent as an object path by some portals.
    const QVariant handle = created.value(u"session_handle"_s);
    const QString session = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                                ? handle.value<QDBusObjectPath>().path()
                                : handle.toString();
    if (session.isEmpty())
        throw PlatformFailure(noAccess(u"портал не создал сеанс"_s));
    // Local until the start succeeds: if `selectAndStart()` throws, the receiver is destroyed and
    // its subscription ends with it.
    auto sessionSignals = std::make_unique<PortalSignals>();
    m_bus.connect(portalService, session, sessionInterface, u"Closed"_s, sessionSignals.get(),
                  SLOT(onClosed(QVariantMap)));
    QObject::connect(sessionSignals.get(), &PortalSignals::closed, sessionSignals.get(), [this, session] {
        // The comparison keeps a late Closed from an older session from clearing a newer one.
        if (m_session == session)
            m_session.clear();
    });

    try {
        co_await selectAndStart(session);
    } catch (...) {
        // A session the user did not let start is of no use; the next output creates a new one.
        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, session, sessionInterface, u"Close"_s));
        throw;
    }
    m_session = session;
    m_sessionSignals = std::move(sessionSignals);
}

// SelectDevices must be answered before Start is asked. A refusal of either throws out of
// `request()`, and `open()` then closes the session.
QCoro::Task<void> PortalKeyInjector::selectAndStart(QString session) {
    const auto self = shared_from_this();
    // `types` has to travel as an unsigned D-Bus integer, which the `uint` constant gives; a plain
    // `int` would be sent as another type.
    QVariantMap selection{{u"handle_token"_s, nextToken()},
                          {u"types"_s, QVariant::fromValue(keyboardDevice)}};
    // Restoring a grant came with version 2 of the interface.
    if (m_version >= 2) {
        selection.insert(u"persist_mode"_s, QVariant::fromValue(persistUntilRevoked));
        // With no token the option is left out entirely, and the desktop asks the user.
        if (const auto token = storedToken())
            selection.insert(u"restore_token"_s, *token);
    }
    const QVariantList selectArguments{QVariant::fromValue(QDBusObjectPath(session)), selection};
    co_await request(u"SelectDevices"_s, selectArguments, selection.value(u"handle_token"_s).toString());

    const QString startToken = nextToken();
    const QVariantList startArguments{QVariant::fromValue(QDBusObjectPath(session)), QString(),
                                      QVariantMap{{u"handle_token"_s, startToken}}};
    // This await can last as long as the user takes to answer the dialog.
    const QVariantMap started = co_await request(u"Start"_s, startArguments, startToken);
    // Each token serves once; the portal hands out the next one with every start.
    const QString restoreToken = started.value(u"restore_token"_s).toString();
    // An empty token leaves the stored one as it is.
    if (!restoreToken.isEmpty())
        storeToken(restoreToken);
    // A granted Start may still cover fewer devices than were selected, so the mask is checked
    // again here.
    if (!(started.value(u"devices"_s).toUInt() & keyboardDevice))
        throw PlatformFailure(noAccess(u"портал не дал доступа к клавиатуре"_s));
}

// Waits for the oldest call, then lets `throwFailedReply()` remove it along with any finished ones
// behind it. Keys sent during the await join the same queue and are waited for too.
QCoro::Task<void> PortalKeyInjector::confirm() {
    const auto self = shared_from_this();
    while (!m_pending.isEmpty()) {
        // A copy, because the list can change or be cleared while this is suspended.
        const QDBusPendingCall call = m_pending.first();
        co_await call;
        throwFailedReply();
    }
}

// Never waits. It takes calls from the front and stops at the first unfinished one, so errors are
// reported in sending order: of finished, finished, open, two are removed and one stays.
void PortalKeyInjector::throwFailedReply() {
    while (!m_pending.isEmpty() && m_pending.first().isFinished()) {
        const QDBusPendingCall call = m_pending.takeFirst();
        if (call.isError()) {
            // The session is of no more use (ended, or the portal went away): the next output starts anew.
            m_pending.clear();
            m_held.clear();
            m_session.clear();
            m_sessionSignals.reset();
            // Makes the next `open()` probe again, as a restarted portal may have another version
            // or other devices.
            m_offered = false;
            throw PlatformFailure(u"Wayland: портал удалённого доступа не принял нажатие клавиши: "_s +
                                  call.error().message());
        }
    }
}

// Returns before the portal replies; an error of this event is thrown by a later event or by
// `confirm()`.
void PortalKeyInjector::sendKeysym(std::uint32_t keysym, bool down) {
    if (m_session.isEmpty())
        throw PlatformFailure(u"Wayland: сеанс удалённого управления закрыт"_s);
    // Drops a release whose press this session never sent, for example after a failed reply
    // emptied `m_held`.
    if (!down && !m_held.contains(keysym))
        return;
    // Comes before the send, so that an earlier failure stops this event from going to a session
    // that is given up.
    throwFailedReply();
    // The portal takes the keysym as a signed integer. The largest Unicode keysym, 0x0110FFFF,
    // still fits.
    m_pending.append(
        m_bus.asyncCall(portalCall(remoteDesktop, u"NotifyKeyboardKeysym"_s,
                                   {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(),
                                    static_cast<int>(keysym), uint(down ? 1 : 0)})));
    // The list may hold a keysym twice. `removeOne` undoes a single press, so two presses need two
    // releases.
    if (down)
        m_held.append(keysym);
    else
        m_held.removeOne(keysym);
}

void PortalKeyInjector::sendKey(Key key, bool down) {
    sendKeysym(keysymForKey(key), down);
}

// Throws before anything is sent if the character has no keysym. A CR goes out as 0x0100000D, the
// character, and not as the Return key.
void PortalKeyInjector::sendCharacter(char32_t code, bool down) {
    sendKeysym(VirtualKeymap::keysymOfCharacter(code), down);
}

KeyShortcut PortalKeyInjector::pasteShortcut() const {
    return {Key::keyV, {Key::controlLeft}};
}

std::optional<QString> PortalKeyInjector::storedToken() const {
    // The memory copy exists only when there is no store or the last write failed, so it is newer
    // than what the store holds.
    if (m_memoryToken || !m_preferences)
        return m_memoryToken;
    try {
        return m_preferences->getString(restoreTokenKey);
    } catch (const Failure&) {
        // Without the token the desktop asks again; that is no reason to fail the output.
        return std::nullopt;
    }
}

void PortalKeyInjector::storeToken(const QString& token) {
    if (!m_preferences) {
        m_memoryToken = token;
        return;
    }
    try {
        m_preferences->setString(restoreTokenKey, token);
        // The old copy must go once the store has the newer token, since `storedToken()` prefers
        // memory and would offer a used one.
        m_memoryToken.reset();
    } catch (const Failure&) {
        // A failed write costs persistence only: the token still serves later starts of this
        // object.
        m_memoryToken = token;
    }
}
