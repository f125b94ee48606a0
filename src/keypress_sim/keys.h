#pragma once

#include "base/enum_names.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

/// Holds `Key` for QML, which passes keys around (the special key of a rule) but never names one.
class Keys : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(Key)

public:
    /// The keys the keyboard emulator knows. The function keys, Insert and the right bracket serve only
    /// the keys that Windows alone carries out.
    enum class Key {
        keyA,
        keyB,
        keyC,
        keyD,
        keyE,
        keyF,
        keyG,
        keyH,
        keyI,
        keyJ,
        keyK,
        keyL,
        keyM,
        keyN,
        keyO,
        keyP,
        keyQ,
        keyR,
        keyS,
        keyT,
        keyU,
        keyV,
        keyW,
        keyX,
        keyY,
        keyZ,
        digit0,
        digit1,
        digit2,
        digit3,
        digit4,
        digit5,
        digit6,
        digit7,
        digit8,
        digit9,
        enter,
        tab,
        space,
        backspace,
        escape,
        commandLeft,
        commandRight,
        windowsLeft,
        windowsRight,
        shiftLeft,
        shiftRight,
        altLeft,
        altRight,
        controlLeft,
        controlRight,
        arrowLeft,
        arrowRight,
        arrowDown,
        arrowUp,
        f1,
        f2,
        f3,
        f4,
        f5,
        f6,
        f7,
        f8,
        f9,
        f10,
        f11,
        f12,
        insert,
        rightBracket,
    };
    Q_ENUM(Key)
};

using Key = Keys::Key;

/// A main key pressed while the modifiers are held, modifiers in press order.
struct KeyShortcut {
    Key key;
    QList<Key> modifiers;

    friend bool operator==(const KeyShortcut&, const KeyShortcut&) = default;
};
