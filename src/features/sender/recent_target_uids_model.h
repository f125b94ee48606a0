/*
 * Exposes a list of UID texts to QML, where delegates read each row as "uid"; the display role
 * gives the same text.
 */
#pragma once

#include "app/list_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

/// The recent receivers of the target screen, most recent first.
class RecentTargetUidsModel : public ListModel<QString> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { UidRole = Qt::UserRole + 1 };

    using ListModel::ListModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        // Other roles get an invalid QVariant, the same answer as an invalid index.
        return role == UidRole || role == Qt::DisplayRole ? QVariant(at(index.row())) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return {{UidRole, "uid"}}; }
};
