/*
 * Turns the raw arguments into one of three outcomes: go on, exit with 0 after printing help or
 * version, or exit with 2 and a message on stderr. Qt's own options are registered from two tables
 * only so that parsing accepts them; their values are not read here. The checks run in order:
 * parse errors, help, version, then leftover words.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

/// The options QGuiApplication takes for itself, so a launcher or session manager that passes them is
/// not refused. Hidden from the help text.
const char* const qtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",      "style",
    "stylesheet"};
// Kept apart because an option with a value consumes the next argument; a flag listed above would
// swallow the word after it.
const char* const qtFlags[] = {"reverse", "nograb", "dograb", "sync"};

// An empty valueName makes the option a plain flag; any other text makes it expect a value.
void addHidden(QCommandLineParser& parser, const QString& name, const QString& valueName) {
    QCommandLineOption option(name, QString(), valueName);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
}

} // namespace

std::optional<int> answerCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // Copies the arguments and leaves argv as it was for the GUI application. The program name
        // stays in, since parse skips the first entry.
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quillpost carries codes read from barcodes from a sender installation to a receiver "
                       "installation, which types them into the focused program, writes them to a serial "
                       "port or posts them to the 1C component.\n"
                       "Starting it while it already runs for this user brings its window to the front."));
    // Qt's options are single-dash words (-platform xcb), not bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto help = parser.addHelpOption();
    const auto version = parser.addVersionOption();
    for (const char* name : qtOptionsWithValue) {
        addHidden(parser, QString::fromLatin1(name), QStringLiteral("value"));
    }
    for (const char* name : qtFlags) {
        addHidden(parser, QString::fromLatin1(name), QString());
    }

    // parse reports errors to the caller, whereas process would print and exit by itself.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "quill_post: %s\nTry quill_post --help\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program as the core application sees it.
        int count = 1;
        // The application keeps a reference to count, so count must be declared first and outlive
        // it.
        QCoreApplication core(count, argv);
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Comes after help and version, so "--version foo" still prints the version and returns 0.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "quill_post: takes no arguments, got: %s\nTry quill_post --help\n",
                     qPrintable(parser.positionalArguments().join(QLatin1Char(' '))));
        return 2;
    }
    return std::nullopt;
}
