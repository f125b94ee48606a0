#pragma once

#include "keys.h"

#include <cstdint>

/// The X keysym of `key` (the same numbers serve XKB on Wayland). Letters are the lower-case keysyms.
/// Throws std::invalid_argument for a key without one.
[[nodiscard]] std::uint32_t keysymForKey(Key key);
