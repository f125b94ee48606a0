#pragma once

#include "base/one_shot.h"
#include "features/automatic_code_sender.h"
#include "features/qr_scanner_screen/camera_scanner_providers.h"
#include "platform/camera/image_frame_source.h"

#include <QObject>
#include <QStringList>
#include <chrono>
#include <memory>

/// A clock the test moves by hand.
class FakeClock : public SteadyClock {
public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    void advance(std::chrono::milliseconds step) { m_now += step; }

private:
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
};

/// The scanner screen's side of automatic sending: records each code; completes at once, or waits until
/// the test settles the pending delivery.
class FakeAutomaticSender : public QObject, public AutomaticCodeSender {
    Q_OBJECT

public:
    QStringList sent;
    bool completesAtOnce = true;
    /// The failure to give every delivery, if any.
    std::exception_ptr failure;
    OneShot<Done> pending;

    QCoro::Task<void> sendScannedCodeAutomatically(QString code) override {
        sent << code;
        if (failure)
            std::rethrow_exception(failure);
        if (!completesAtOnce) {
            pending = OneShot<Done>();
            const OneShot<Done> wait = pending;
            co_await wait;
        }
    }
};

/// A camera code scanner service whose scanners see one image (none: no frames) and record the settings
/// each was opened with; `unavailable` makes them fail like a missing camera.
struct ImageScannerService {
    std::shared_ptr<QImage> image = std::make_shared<QImage>();
    std::shared_ptr<bool> unavailable = std::make_shared<bool>(false);
    std::shared_ptr<QList<CodeScannerSettings>> opened = std::make_shared<QList<CodeScannerSettings>>();

    [[nodiscard]] std::shared_ptr<CameraCodeScanner> service() const {
        return std::make_shared<CameraCodeScanner>(
            [image = image, unavailable = unavailable,
             opened = opened](const CodeScannerSettings& settings) -> std::unique_ptr<FrameSource> {
                opened->append(settings);
                if (*unavailable)
                    return ImageFrameSource::failing(QStringLiteral("No camera detected"));
                return std::make_unique<ImageFrameSource>(*image, std::chrono::milliseconds(20));
            });
    }
};
