#pragma once

#include <optional>

/// Answers quill_post's command line before any window or display exists: --help and --version are
/// printed here, an unknown option is refused. Qt's own options (-platform, -display, -session, …) pass
/// through to the GUI application untouched.
/// Returns the exit code when the program should end now, nullopt when it should go on and start.
[[nodiscard]] std::optional<int> answerCommandLine(int argc, char* argv[]);
