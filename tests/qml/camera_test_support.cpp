/*
 * Puts an in-process picture in place of a real camera and supplies senders whose deliveries a
 * test can fail or hold. The registered factory reads one static scene each time a scanner asks
 * for a frame source, while showScene changes that scene and pushes the new image into sources
 * still alive.
 */
#include "camera_test_support.h"

#include "base/failure.h"
#include "base/one_shot.h"
#include "features/automatic_code_sender.h"
#include "platform/camera/image_frame_source.h"
#include "platform/camera_code_scanner.h"
#include "support/code_images.h"

#include <QPointer>

namespace {
struct Scene {
    QImage image = frameWithCode({});
    bool unavailable = false;
    // Non-owning: the scanner receives the unique_ptr, and an entry turns null when its source is
    // destroyed.
    QList<QPointer<ImageFrameSource>> sources;
};

Scene& scene() {
    static Scene instance;
    return instance;
}

class TestSender : public QObject, public AutomaticCodeSender {
public:
    TestSender(QString failureMessage, bool waits, QObject* parent)
        : QObject(parent)
        , m_failureMessage(std::move(failureMessage))
        , m_waits(waits) {}

    QStringList sent;

    // The code is logged before any wait, so sentCodes also lists deliveries still pending. With
    // both a wait and a failure message, the exception comes only after complete().
    QCoro::Task<void> sendScannedCodeAutomatically(QString code) override {
        sent << code;
        if (m_waits) {
            // The local copy keeps this delivery on the one-shot it started with, as complete()
            // replaces the member.
            const OneShot<Done> wait = m_pending;
            co_await wait;
        }
        if (!m_failureMessage.isEmpty())
            throw StateFailure(m_failureMessage);
    }

    void complete() {
        m_pending.complete(Done{});
        // Deliveries waiting so far end together; the fresh one-shot makes later ones wait again.
        m_pending = OneShot<Done>();
    }

private:
    QString m_failureMessage;
    bool m_waits;
    OneShot<Done> m_pending;
};
} // namespace

void CameraTestSupport::install() {
    PlatformServices::registerService(
        QString::fromLatin1(ServiceName::cameraCodeScanner),
        std::make_shared<CameraCodeScanner>([](const CodeScannerSettings&) -> std::unique_ptr<FrameSource> {
            if (scene().unavailable)
                return ImageFrameSource::failing(QStringLiteral("No camera detected"));
            auto source = std::make_unique<ImageFrameSource>(scene().image, std::chrono::milliseconds(50));
            scene().sources.append(source.get());
            return source;
        }));
}

void CameraTestSupport::showScene(const QString& description) {
    Scene& current = scene();
    current.unavailable = description == QLatin1String("unavailable");
    const QString text = description.mid(3);
    if (description.startsWith(QLatin1String("qr:")))
        current.image = frameWithCode(renderWithZint({"-b", "58", "--eci=26", "-d", text}));
    else if (description.startsWith(QLatin1String("dm:")))
        current.image = frameWithCode(renderWithZint({"-b", "71", "-d", text}));
    else
        current.image = frameWithCode({});
    // Cleared pointers go first because the loop below dereferences each entry unchecked.
    current.sources.removeAll(nullptr);
    for (const auto& source : std::as_const(current.sources))
        source->setImage(current.image);
}

QObject* CameraTestSupport::createSender(const QString& failureMessage, bool waits) {
    return new TestSender(failureMessage, waits, this);
}

QStringList CameraTestSupport::sentCodes(QObject* sender) const {
    auto* test = dynamic_cast<TestSender*>(sender);
    return test ? test->sent : QStringList();
}

void CameraTestSupport::completeDeliveries(QObject* sender) {
    if (auto* test = dynamic_cast<TestSender*>(sender))
        test->complete();
}
