#pragma once

#include "platform_services.h"

/// Access to the system's serial ports. The serial output fills in its operations.
class SerialPorts : public PlatformService {};
