/*
 * Converts the allowed senders between their stored JSON text and rows, and exposes the rows to
 * QML. Decoding is strict about the outer array but lenient about its elements, so one unusable
 * entry does not cost the rest of the list. The duplicate check and the row lookup both compare
 * UIDs with isSameUid, so they agree on what counts as the same sender.
 */
#include "allowed_senders_model.h"

#include "base/failure.h"
#include "base/text.h"
#include "base/uid_validator.h"

#include <algorithm>

Json AllowedSender::toJson() const {
    Json value{{"uid", toStdString(uid)}};
    if (name)
        value["name"] = toStdString(*name);
    return value;
}

std::optional<AllowedSender> AllowedSender::fromJson(const Json& value) {
    if (!value.is_object() || !value.contains("uid") || !value["uid"].is_string())
        return std::nullopt;
    const auto uid = DeviceUid::parse(fromStdString(value["uid"].get<std::string>()));
    if (!uid)
        return std::nullopt;
    // Keeps the text of the parsed UID rather than the spelling found in the JSON.
    AllowedSender sender{uid->text(), std::nullopt};
    if (value.contains("name") && value["name"].is_string()) {
        const QString name = trimmed(fromStdString(value["name"].get<std::string>()));
        if (!name.isEmpty())
            sender.name = name;
    }
    return sender;
}

QString encodeAllowedSenders(const QList<AllowedSender>& senders) {
    Json array = Json::array();
    for (const AllowedSender& sender : senders)
        array.push_back(sender.toJson());
    return compactJson(array);
}

QList<AllowedSender> decodeAllowedSenders(const QString& text) {
    const Json parsed = parseJson(text);
    if (!parsed.is_array())
        throw FormatFailure(QStringLiteral("список разрешённых источников не является массивом JSON"));
    QList<AllowedSender> senders;
    for (const Json& element : parsed) {
        const auto sender = AllowedSender::fromJson(element);
        if (!sender)
            continue;
        // The first entry for a UID wins: from A without a name, the number 5 and A with a name,
        // only the nameless A remains, because 5 is not an object and the later A is dropped
        // together with its name.
        const bool repeated = std::any_of(senders.cbegin(), senders.cend(), [&](const AllowedSender& known) {
            return isSameUid(known.uid, sender->uid);
        });
        if (!repeated)
            senders.append(*sender);
    }
    return senders;
}

int AllowedSendersModel::indexOf(QStringView uid) const {
    for (int row = 0; row < count(); ++row) {
        if (isSameUid(at(row).uid, uid))
            return row;
    }
    return -1;
}

QVariant AllowedSendersModel::data(const QModelIndex& index, int role) const {
    // Turns away an invalid index, one outside the rows and one with a parent, so at() is only
    // reached with an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AllowedSender& sender = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case UidRole:
        return sender.uid;
    case NameRole:
        // A missing name reads as an empty text, so QML needs no case for an absent value.
        return sender.name.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> AllowedSendersModel::roleNames() const {
    return {{UidRole, "uid"}, {NameRole, "name"}};
}
