#pragma once

#include "keys.h"

#include <QString>
#include <optional>

/// One piece of keyboard output; exactly one field is present: a text to paste, a key press (a key with
/// the modifiers held for it), or one character sent by its code.
struct KeyboardOutputSegment {
    std::optional<QString> text;
    std::optional<KeyShortcut> key;
    std::optional<int> characterCode;

    [[nodiscard]] static KeyboardOutputSegment ofText(QString text) { return {std::move(text), {}, {}}; }
    [[nodiscard]] static KeyboardOutputSegment ofKey(Key key, QList<Key> modifiers = {}) {
        return {{}, KeyShortcut{key, std::move(modifiers)}, {}};
    }
    [[nodiscard]] static KeyboardOutputSegment ofCharacterCode(int code) { return {{}, {}, code}; }

    friend bool operator==(const KeyboardOutputSegment&, const KeyboardOutputSegment&) = default;
};
