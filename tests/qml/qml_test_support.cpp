#include "qml_test_support.h"

#include "app/app_scope.h"
#include "core/providers/clipboard_provider.h"
#include "core/timing.h"

namespace {
TestPlatform& platform() {
    static TestPlatform installed = TestPlatform::install();
    return installed;
}

class MemoryClipboard : public Clipboard {
public:
    std::optional<QString> text() override { return m_text; }
    QCoro::Task<void> setText(QString text) override {
        m_text = text;
        co_return;
    }

private:
    std::optional<QString> m_text;
};

std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
} // namespace

void QmlTestSupport::prepareProcess() {
    platform();
    AppScope::setRegistryPreparation([](Registry& registry) {
        // The connection holder never connects here; tests publish its snapshots.
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
        registry.overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        registry.overrideWithValue(copiedFeedbackDurationProvider, std::make_shared<Duration>(300));
        registry.overrideWithValue(noticeDurationProvider, std::make_shared<Duration>(300));
    });
}

static AppScope* scopeOf(QObject* object) {
    AppScope* scope = AppScope::of(object);
    return scope;
}

void QmlTestSupport::setConnection(const QString& phase, const QString& uid, const QString& policyStatus) {
    if (AppScope* scope = scopeOf(this))
        scope->connection()->publish(connectionStateFor(phase, uid, policyStatus));
}

void QmlTestSupport::setUrlOpenerSucceeds(bool succeeds) {
    *platform().urlOpenerSucceeds = succeeds;
}

QStringList QmlTestSupport::openedLinks() const {
    return *platform().openedLinks;
}

QString QmlTestSupport::clipboardText() const {
    return clipboard->text().value_or(QString());
}

void QmlTestSupport::resetRouter() {
    if (AppScope* scope = scopeOf(this))
        scope->router()->go(QStringLiteral("/start"));
}
