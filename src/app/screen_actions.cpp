/*
 * Runs two screen actions, opening a link and copying a UID, as coroutines that can outlive the
 * QML object that started them. Each holds its action through a QPointer, takes its other
 * arguments by value, and checks the pointer after a wait before using the object.
 */
#include "screen_actions.h"

#include "app_durations.h"
#include "app_scope.h"
#include "core/providers/clipboard_provider.h"
#include "platform/url_opener.h"

#include <QLoggingCategory>
#include <QPointer>

namespace {
QCoro::Task<void> openLink(QPointer<UrlOpenAction> action, QUrl url) {
    bool opened = false;
    try {
        auto opener = PlatformServices::get<UrlOpener>(QString::fromLatin1(ServiceName::urlOpener));
        opened = co_await opener->openUrl(url);
    } catch (...) {
        // An exception from the lookup or from the opener ends in the same failed signal as a
        // plain refusal.
        opened = false;
    }
    if (!opened && action)
        Q_EMIT action->failed();
}

QCoro::Task<void> copyAndHold(QPointer<UidCopyAction> action, std::shared_ptr<Clipboard> clipboard,
                              QString uid, std::chrono::milliseconds hold,
                              std::function<void(bool)> setCopied) {
    try {
        co_await clipboard->setText(uid);
    } catch (...) {
        co_return; // the footer stays as it was
    }
    // The screen may have gone during the wait, and then no hold is started.
    if (!action)
        co_return;
    setCopied(true);
    co_await delayFor(hold);
    if (action)
        setCopied(false);
}
} // namespace

void UrlOpenAction::open(const QUrl& url) {
    openLink(this, url);
}

void UidCopyAction::setCopied(bool copied) {
    if (m_copied == copied)
        return;
    m_copied = copied;
    Q_EMIT copiedChanged();
}

void UidCopyAction::copyUid(const QString& uid) {
    AppScope* scope = AppScope::of(this);
    if (!scope)
        return;
    // Both are read before the coroutine starts, so it does not need the scope later.
    auto clipboard = scope->registry().read(clipboardProvider);
    const auto hold = *scope->registry().read(copiedFeedbackDurationProvider);
    QPointer<UidCopyAction> self(this);
    copyAndHold(self, clipboard, uid, hold, [self](bool copied) {
        if (self)
            self->setCopied(copied);
    });
}
