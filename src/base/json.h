#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

/// JSON value that keeps member order and tells 5 from 5.0.
using Json = nlohmann::ordered_json;

/// Compact JSON text (no white space between tokens), members in insertion order.
[[nodiscard]] QString compactJson(const Json& value);
/// The same as UTF-8 bytes, ready to send or store.
[[nodiscard]] QByteArray compactJsonBytes(const Json& value);

/// Decodes bytes as strict UTF-8; absent when any sequence is malformed.
[[nodiscard]] std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

/// Parses JSON text. Throws FormatFailure with the parser's description on a syntax error.
[[nodiscard]] Json parseJson(const QString& text);
/// Parses UTF-8 bytes as JSON. Throws FormatFailure for malformed UTF-8 or a syntax error.
[[nodiscard]] Json parseJsonUtf8(QByteArrayView bytes);

[[nodiscard]] inline std::string toStdString(const QString& text) {
    return text.toUtf8().toStdString();
}
[[nodiscard]] inline QString fromStdString(const std::string& text) {
    return QString::fromUtf8(text);
}
