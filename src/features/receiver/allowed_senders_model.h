#pragma once

#include "app/list_model.h"
#include "base/json.h"

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// One sender the receiver takes codes from: its UID and the name the user gave it, if any.
struct AllowedSender {
    QString uid;
    std::optional<QString> name;

    /// {"uid":…,"name":…}, the name left out when there is none.
    [[nodiscard]] Json toJson() const;
    /// None when the value is not an object with a valid "uid" text; a name that is not a text or is blank
    /// counts as no name.
    [[nodiscard]] static std::optional<AllowedSender> fromJson(const Json& value);

    friend bool operator==(const AllowedSender&, const AllowedSender&) = default;
};

/// The stored form of the list: a compact JSON array.
[[nodiscard]] QString encodeAllowedSenders(const QList<AllowedSender>& senders);
/// The senders a stored text holds, in order; unusable elements and repeated UIDs are left out. Throws
/// FormatFailure when the text is not a JSON array.
[[nodiscard]] QList<AllowedSender> decodeAllowedSenders(const QString& text);

/// The allowed senders as the dialog shows them, in the order they were added.
class AllowedSendersModel : public ListModel<AllowedSender> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The allowed senders holder owns it")
    // Declared again: QML's type tools do not see the properties of a class template's base.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { UidRole = Qt::UserRole + 1, NameRole };
    Q_ENUM(Role)

    using ListModel::ListModel;

    /// The row of the sender; -1 when it is not in the list.
    [[nodiscard]] int indexOf(QStringView uid) const;

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};
