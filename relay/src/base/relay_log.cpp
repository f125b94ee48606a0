/*
 * Turns an event and its fields into one line, JSON or plain text, and writes it to the stream
 * given at construction. An event below the minimum level is dropped before any formatting. The
 * line is built in a local string and the mutex taken only for the output, so threads wait for
 * each other no longer than that. One switch holds the level names for both printing and parsing,
 * so the two cannot disagree.
 */
#include "base/relay_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace quill::relay {
namespace {

std::string utcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the second: 1700000000007 leaves 7, printed as ".007".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    // gmtime_r fills the caller's own struct; gmtime's shared one would be a race, as timestamps
    // are made before the lock is taken.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

constexpr const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::warning:
        return "warning";
    case LogLevel::error:
        return "error";
    }
    return "info";
}

} // namespace

std::optional<LogLevel> logLevelFromName(std::string_view name) {
    // The match is exact: "Debug" or "warn" gives nullopt.
    for (const auto level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
        if (name == levelName(level)) {
            return level;
        }
    }
    return std::nullopt;
}

RelayLog::RelayLog(LogLevel minimum, std::ostream& out, LogFormat format)
    : m_minimum(minimum)
    , m_format(format)
    , m_out(out) {}

void RelayLog::write(LogLevel level, std::string_view event, std::initializer_list<Field> fields) {
    if (!enabled(level)) {
        return;
    }
    // Texts from the outside (library error messages) may hold broken UTF-8; replace rather than throw.
    constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
    std::string text;
    if (m_format == LogFormat::text) {
        text = utcTimestamp() + ' ' + levelName(level) + ' ' + std::string(event);
        for (const auto& [key, value] : fields) {
            text += ' ';
            text += key;
            text += '=';
            // A plain word as it is; anything with spaces, quotes or controls as a JSON string, so one event
            // stays one line.
            const bool plainWord = value.is_string() && !value.get_ref<const std::string&>().empty() &&
                                   std::none_of(value.get_ref<const std::string&>().begin(),
                                                value.get_ref<const std::string&>().end(), [](char c) {
                                                    // Without the cast, a signed char would make the
                                                    // bytes of non-ASCII letters negative, so below the
                                                    // space, and such words would be quoted.
                                                    return static_cast<unsigned char>(c) <= ' ' || c == '"' ||
                                                           c == '\\' || c == 0x7f;
                                                });
            text += plainWord ? value.get<std::string>() : value.dump(-1, ' ', false, replace);
        }
    } else {
        nlohmann::ordered_json line;
        line["ts"] = utcTimestamp();
        line["level"] = levelName(level);
        line["event"] = event;
        for (const auto& [key, value] : fields) {
            // A field named "ts", "level" or "event" would replace the value set above.
            line[std::string(key)] = value;
        }
        text = line.dump(-1, ' ', false, replace);
    }
    const std::lock_guard lock(m_mutex);
    m_out << text << '\n' << std::flush;
}

} // namespace quill::relay
