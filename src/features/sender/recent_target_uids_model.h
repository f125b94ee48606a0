#pragma once

#include "app/keyed_list_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

/// Rows of the recent receivers are told apart by the UID itself.
struct RecentTargetUidKey {
    static const QString& key(const QString& uid) { return uid; }
};

/// The recent receivers of the target screen, most recent first.
class RecentTargetUidsModel : public KeyedListModel<QString, RecentTargetUidKey> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { UidRole = Qt::UserRole + 1 };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        return role == UidRole || role == Qt::DisplayRole ? QVariant(rows().at(index.row())) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return {{UidRole, "uid"}}; }
};
