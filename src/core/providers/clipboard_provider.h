#pragma once

#include "base/registry.h"
#include "platform/clipboard.h"

/// The clipboard the screens and the keyboard output use; tests replace it.
extern const Provider<Clipboard> clipboardProvider;
