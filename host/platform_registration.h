#pragma once

/// Registers the host's platform services by name, in this order: serial ports, secure store, camera
/// code scanner (its place only: the camera module makes it on first use), package information, preferences
/// store, URL opener.
void registerPlatformServices();
