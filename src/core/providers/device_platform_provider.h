#pragma once

#include "base/registry.h"
#include "core/client_version_policy.h"

/// The platform this build runs on. Throws UnsupportedFailure on a system without a platform name.
[[nodiscard]] DevicePlatform currentDevicePlatform();

/// The running platform: linux, macos or windows for the desktop builds.
extern const Provider<DevicePlatform> devicePlatformProvider;
