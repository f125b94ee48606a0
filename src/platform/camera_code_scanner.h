#pragma once

#include "platform_services.h"

/// Live camera view that reports recognised codes. The camera pages fill in its operations.
class CameraCodeScanner : public PlatformService {};
