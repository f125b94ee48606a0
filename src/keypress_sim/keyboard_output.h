#pragma once

#include "base/registry.h"
#include "base/timing.h"
#include "key_emulator.h"
#include "keyboard_output_segment.h"
#include "platform/clipboard.h"

#include <QCoroTask>
#include <QList>
#include <memory>

/// How long the clipboard holds a text segment before the paste shortcut: 50 ms.
extern const Provider<Duration> keyboardPastePauseProvider;

/// Enters keyboard output into the focused program: each text segment goes to the clipboard and is
/// pasted with the platform's paste shortcut after `pastePause`, or, where the injector types text
/// (Wayland), is typed character by character without the clipboard; Tab and Enter are single key presses.
/// The injector is opened first and its events confirmed last: a refusal fails the output.
/// Function keys, Insert, Ctrl+] and characters by code work only where the injector supports them
/// (Windows) and fail with an UnsupportedFailure elsewhere. Segments after a failure are not sent.
///
/// The clipboard's whole earlier content, in every format, is put back at the end and after a failure,
/// so a user's image or rich text survives the output; without text segments the clipboard is not touched.
/// Completes when every segment has been sent, or fails with the first failure.
///
/// `emulator` sends the keys; `clipboard` is borrowed for the call.
QCoro::Task<void> emulateKeyboard(QList<KeyboardOutputSegment> segments,
                                  std::shared_ptr<KeyEmulator> emulator, std::shared_ptr<Clipboard> clipboard,
                                  Duration pastePause = Duration{50});
