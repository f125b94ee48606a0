#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace quill::relay {

enum class LogLevel { debug, info, warning, error };

/// One JSON object a line (for log collectors), or "TS LEVEL EVENT key=value ..." for reading by eye.
enum class LogFormat { json, text };

/// "debug", "info", "warning" or "error"; nullopt for anything else.
[[nodiscard]] std::optional<LogLevel> logLevelFromName(std::string_view name);

/// Structured log: one line per event with "ts", "level", "event" and the event's fields, as JSON or as text.
/// Callers pass identifiers and counts only; tokens and payloads never reach a log line.
class RelayLog {
public:
    using Field = std::pair<std::string_view, nlohmann::ordered_json>;

    RelayLog(LogLevel minimum, std::ostream& out, LogFormat format = LogFormat::json);

    [[nodiscard]] bool enabled(LogLevel level) const { return level >= m_minimum; }
    void write(LogLevel level, std::string_view event, std::initializer_list<Field> fields = {});

    void debug(std::string_view event, std::initializer_list<Field> fields = {}) {
        write(LogLevel::debug, event, fields);
    }
    void info(std::string_view event, std::initializer_list<Field> fields = {}) {
        write(LogLevel::info, event, fields);
    }
    void warning(std::string_view event, std::initializer_list<Field> fields = {}) {
        write(LogLevel::warning, event, fields);
    }
    void error(std::string_view event, std::initializer_list<Field> fields = {}) {
        write(LogLevel::error, event, fields);
    }

private:
    LogLevel m_minimum;
    LogFormat m_format;
    std::ostream& m_out;
    std::mutex m_mutex;
};

} // namespace quill::relay
