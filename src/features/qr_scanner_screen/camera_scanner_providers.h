#pragma once

#include "base/registry.h"
#include "base/timing.h"
#include "platform/camera_code_scanner.h"

#include <chrono>

/// The clock of the camera pages' repeat rule. Monotonic, so that a change of the system time neither
/// sends a code twice nor swallows one. Tests replace it with a clock they move by hand.
class SteadyClock {
public:
    virtual ~SteadyClock();
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const;
};

/// The camera code scanner service registered under its name; the platform's own (the device's cameras)
/// when none is, made and registered on first use.
extern const Provider<CameraCodeScanner> cameraCodeScannerProvider;
/// The clock the camera page reads when it sees a code.
extern const Provider<SteadyClock> scanClockProvider;
/// How long the camera page's success mark stays after an automatic delivery: 1500 ms.
extern const Provider<Duration> scanSuccessMarkDurationProvider;
