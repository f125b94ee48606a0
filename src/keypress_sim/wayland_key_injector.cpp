/*
 * Sends keyboard output in a Wayland session through one of two other injectors. open() and path()
 * run choose(), which keeps the first one that is offered in m_chosen; the synchronous send calls
 * then forward to it through chosen(). So one of those two coroutines must have finished with a
 * choice before a key or text is sent. A failed search is not kept, so the next open() or path()
 * searches again.
 */
#include "wayland_key_injector.h"

#include "base/failure.h"
#include "platform/preferences_store.h"
#include "portal_key_injector.h"
#include "virtual_keyboard_injector.h"

#include <QDBusConnection>

using namespace Qt::StringLiterals;

// A session type of "x11" wins even when WAYLAND_DISPLAY is set; an empty or other type, such as
// "tty", leaves the decision to the display name.
bool isWaylandSession(const QString& waylandDisplay, const QString& sessionType) {
    if (sessionType == QLatin1String("wayland"))
        return true;
    if (sessionType == QLatin1String("x11"))
        return false;
    return !waylandDisplay.isEmpty();
}

WaylandKeyInjector::WaylandKeyInjector(std::shared_ptr<PortalKeyInjector> portal,
                                       std::shared_ptr<VirtualKeyboardInjector> virtualKeyboard)
    : m_portal(std::move(portal))
    , m_virtualKeyboard(std::move(virtualKeyboard)) {}

WaylandKeyInjector::~WaylandKeyInjector() = default;

QCoro::Task<void> WaylandKeyInjector::choose() {
    // The coroutine frame holds this reference across its co_await, so the object outlives the
    // suspension even if the caller drops it. The object must be owned by a shared_ptr for this to
    // work.
    const auto self = shared_from_this();
    if (m_chosen)
        co_return;
    QStringList reasons;
    if (m_portal) {
        if (co_await m_portal->isOffered()) {
            m_chosen = m_portal.get();
            co_return;
        }
        reasons << m_portal->unavailableReason();
    }
    if (m_virtualKeyboard) {
        if (m_virtualKeyboard->isOffered()) {
            m_chosen = m_virtualKeyboard.get();
            co_return;
        }
        reasons << m_virtualKeyboard->unavailableReason();
    }
    m_reason = reasons.join(u"; "_s);
}

QCoro::Task<void> WaylandKeyInjector::open() {
    const auto self = shared_from_this();
    co_await choose();
    if (!m_chosen)
        throw PlatformFailure(u"Wayland: нет доступа к вводу с клавиатуры: "_s + m_reason);
    co_await m_chosen->open();
}

QCoro::Task<void> WaylandKeyInjector::confirm() {
    const auto self = shared_from_this();
    // Makes no choice of its own: before one exists there is nothing to confirm.
    if (m_chosen)
        co_await m_chosen->confirm();
}

QCoro::Task<KeyboardPath> WaylandKeyInjector::path() {
    const auto self = shared_from_this();
    co_await choose();
    if (!m_chosen)
        co_return KeyboardPath::waylandUnavailable;
    co_return co_await m_chosen->path();
}

KeyInjector& WaylandKeyInjector::chosen() const {
    if (!m_chosen)
        throw StateFailure(u"Ввод с клавиатуры Wayland не открыт"_s);
    return *m_chosen;
}

void WaylandKeyInjector::sendKey(Key key, bool down) {
    chosen().sendKey(key, down);
}

KeyShortcut WaylandKeyInjector::pasteShortcut() const {
    return {Key::keyV, {Key::controlLeft}};
}

qsizetype WaylandKeyInjector::prepareText(QStringView text) {
    return chosen().prepareText(text);
}

void WaylandKeyInjector::sendCharacter(char32_t code, bool down) {
    chosen().sendCharacter(code, down);
}

std::shared_ptr<KeyInjector> createWaylandKeyInjector() {
    auto preferences =
        PlatformServices::find<PreferencesStore>(QString::fromLatin1(ServiceName::preferences));
    return std::make_shared<WaylandKeyInjector>(
        std::make_shared<PortalKeyInjector>(QDBusConnection::sessionBus(), std::move(preferences)),
        std::make_shared<VirtualKeyboardInjector>());
}
