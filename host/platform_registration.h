#pragma once

/// Registers the host's platform services by name, in this order: serial ports, secure store, camera
/// code scanner, package information, preferences store, URL opener.
void registerPlatformServices();
