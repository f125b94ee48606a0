#include "base/relay_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quill::relay {
namespace {

std::string utcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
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
    for (const auto level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
        if (name == levelName(level)) {
            return level;
        }
    }
    return std::nullopt;
}

RelayLog::RelayLog(LogLevel minimum, std::ostream& out)
    : m_minimum(minimum)
    , m_out(out) {}

void RelayLog::write(LogLevel level, std::string_view event, std::initializer_list<Field> fields) {
    if (!enabled(level)) {
        return;
    }
    nlohmann::ordered_json line;
    line["ts"] = utcTimestamp();
    line["level"] = levelName(level);
    line["event"] = event;
    for (const auto& [key, value] : fields) {
        line[std::string(key)] = value;
    }
    // Texts from the outside (library error messages) may hold broken UTF-8; replace rather than throw.
    const auto text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const std::lock_guard lock(m_mutex);
    m_out << text << '\n' << std::flush;
}

} // namespace quill::relay
