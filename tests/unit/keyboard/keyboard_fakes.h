/*
 * Each fake keeps a reference to a list that the test owns and that must outlive it, so clipboard
 * changes and key events land there in the order they happened and one comparison checks the whole
 * sequence. Entries are plain strings such as "clipboard hello", "Ctrl down" or "prepare ab", and
 * a test picks a failing key event by that same spelling. The injectors signal failure by throwing
 * PlatformFailure after logging the attempt. The coroutine overrides await nothing, so they never
 * suspend partway.
 */
#pragma once

// Fakes shared by the keyboard tests: a clipboard and an injector that write what happens to one log.
#include "base/failure.h"
#include "keypress_sim/key_emulator.h"
#include "keypress_sim/keyboard_output.h"
#include "platform/clipboard.h"

#include <QMetaType>
#include <QSet>
#include <QStringList>

namespace keyboard_test {

class LoggingClipboard : public Clipboard {
public:
    explicit LoggingClipboard(QStringList& log)
        : m_log(log) {}

    // Public so that a test can fill or inspect the clipboard directly, which leaves no entry in
    // the log.
    ClipboardSnapshot content;

    // Reads are not logged. Without a text/plain entry the result is nullopt, which keeps an
    // image-only clipboard distinct from one holding empty text.
    std::optional<QString> text() override {
        if (const auto bytes = content.data(QStringLiteral("text/plain")))
            return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    QCoro::Task<void> setText(QString text) override {
        m_log.append(QStringLiteral("clipboard ") + text);
        // Replaces every format, not just the text: an image held before is gone until a snapshot
        // taken earlier is restored.
        content.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        co_return;
    }
    ClipboardSnapshot snapshot() override { return content; }
    QCoro::Task<void> restore(ClipboardSnapshot snapshot) override {
        QStringList formats;
        for (const auto& format : snapshot.formats)
            formats.append(format.first);
        // Formats are named in snapshot order: textAndImage() gives "clipboard restored
        // [text/plain,image/png]", an empty snapshot "clipboard restored []".
        m_log.append(QStringLiteral("clipboard restored [") + formats.join(QLatin1Char(',')) +
                     QLatin1Char(']'));
        content = std::move(snapshot);
        co_return;
    }

private:
    QStringList& m_log;
};

// These names are what tests compare with and what `held` stores. They must contain no space,
// because record() cuts the key name off at the first one.
inline QString keyName(Key key) {
    switch (key) {
    case Key::keyV:
        return QStringLiteral("V");
    case Key::controlLeft:
        return QStringLiteral("Ctrl");
    case Key::shiftLeft:
        return QStringLiteral("Shift");
    case Key::enter:
        return QStringLiteral("Enter");
    case Key::tab:
        return QStringLiteral("Tab");
    case Key::f1:
        return QStringLiteral("F1");
    case Key::f8:
        return QStringLiteral("F8");
    case Key::f12:
        return QStringLiteral("F12");
    case Key::insert:
        return QStringLiteral("Insert");
    case Key::rightBracket:
        return QStringLiteral("]");
    default:
        return QStringLiteral("key%1").arg(static_cast<int>(key));
    }
}

/// Logs each key event; can fail once at a chosen event and tracks which keys are still held.
class RecordingInjector : public KeyInjector {
public:
    RecordingInjector(QStringList& log, bool windowsOnlyOutput)
        : m_log(log)
        , m_windowsOnlyOutput(windowsOnlyOutput) {}

    /// The event (as logged) that fails, once.
    QString failOnce;
    // Holds logged names such as "Ctrl" or "char97"; empty at the end means that each key pressed
    // was also released.
    QSet<QString> held;

    void sendKey(Key key, bool down) override { record(keyName(key) + (down ? " down" : " up")); }
    KeyShortcut pasteShortcut() const override { return {Key::keyV, {Key::controlLeft}}; }
    bool supportsWindowsOnlyOutput() const override { return m_windowsOnlyOutput; }
    void sendCharacter(char32_t code, bool down) override {
        record(QStringLiteral("char%1").arg(static_cast<uint>(code)) + (down ? " down" : " up"));
    }

private:
    // The failing event throws before `held` is touched, so a failed "Ctrl down" leaves Ctrl not
    // held and a failed "Ctrl up" leaves it held. `failOnce` is cleared first, so a repeat of the
    // same event during cleanup succeeds.
    void record(const QString& event) {
        if (!failOnce.isEmpty() && event == failOnce) {
            failOnce.clear();
            m_log.append(event + " FAILED");
            throw PlatformFailure(QStringLiteral("injected"));
        }
        m_log.append(event);
        const QString key = event.section(QLatin1Char(' '), 0, 0);
        if (event.endsWith(QLatin1String(" down")))
            held.insert(key);
        else
            held.remove(key);
    }
    QStringList& m_log;
    bool m_windowsOnlyOutput;
};

/// An injector that types text (as the Wayland ones do): logs opening, each prepared text and the
/// confirmation, makes room for `room` distinct characters at a time, and can fail at opening or confirming.
class TypingInjector : public RecordingInjector {
public:
    TypingInjector(QStringList& log, qsizetype room)
        : RecordingInjector(log, false)
        , m_log(log)
        , m_room(room) {}

    // Unlike `failOnce`, these two stay set, so each further attempt fails as well.
    std::optional<QString> openFailure;
    std::optional<QString> confirmFailure;

    QCoro::Task<void> open() override {
        m_log.append(QStringLiteral("open"));
        if (openFailure)
            throw PlatformFailure(*openFailure);
        co_return;
    }
    QCoro::Task<void> confirm() override {
        m_log.append(QStringLiteral("confirm"));
        if (confirmFailure)
            throw PlatformFailure(*confirmFailure);
        co_return;
    }
    bool typesText() const override { return true; }
    // Takes the longest prefix with at most `m_room` distinct characters and returns its length.
    // With room 2, "abac" is covered up to "aba" and gives 3: the second "a" costs nothing, while
    // "c" would be a third character. The count is in UTF-16 units, so a surrogate pair uses two
    // places.
    qsizetype prepareText(QStringView text) override {
        QSet<QChar> distinct;
        qsizetype covered = 0;
        while (covered < text.size() && (distinct.contains(text.at(covered)) || distinct.size() < m_room))
            distinct.insert(text.at(covered++));
        m_log.append(QStringLiteral("prepare ") + text.left(covered).toString());
        return covered;
    }

private:
    // The base class keeps its own reference private; both refer to the same list, so the entries
    // interleave.
    QStringList& m_log;
    qsizetype m_room;
};

// The image starts with the byte 0x89, which is not valid UTF-8 there, so passing it through a
// QString would change it and show up in a comparison.
inline ClipboardSnapshot textAndImage() {
    return {{{QStringLiteral("text/plain"), QByteArrayLiteral("previous")},
             {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n-image-bytes", 20)}}};
}

inline constexpr ShortcutTimings noPauses{Duration{0}, Duration{0}, Duration{0},
                                          Duration{0}, Duration{0}, Duration{0}};

using Segments = QList<KeyboardOutputSegment>;

} // namespace keyboard_test

// These stand outside the namespace because the macro specializes a template at global scope. They
// let the types travel in a QVariant, as test data columns need.
Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(KeyboardOutputSegment)
Q_DECLARE_METATYPE(ClipboardSnapshot)
