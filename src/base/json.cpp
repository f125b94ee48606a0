/*
 * Converts between JSON values, text and UTF-8 bytes. Both writers share one compact dump, and
 * both parsers go through `parseJsonUtf8`, so malformed encoding and syntax errors alike reach
 * callers as FormatFailure.
 */
#include "json.h"

#include "failure.h"

#include <QStringDecoder>

namespace {
std::string compactText(const Json& value) {
    // Texts come from QString and are valid UTF-8; `replace` only guards against stray bytes.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace

QString compactJson(const Json& value) {
    const std::string text = compactText(value);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QByteArray compactJsonBytes(const Json& value) {
    const std::string text = compactText(value);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold its
    // bytes back for a following call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

Json parseJson(const QString& text) {
    return parseJsonUtf8(text.toUtf8());
}

Json parseJsonUtf8(QByteArrayView bytes) {
    if (!decodeUtf8Strict(bytes))
        throw FormatFailure(QStringLiteral("Некорректная последовательность UTF-8"));
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {
        // Translated here so that callers need not know the JSON library's exception types.
        throw FormatFailure(QString::fromUtf8(e.what()));
    }
}
