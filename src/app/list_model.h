#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>
#include <utility>

/// What QML reads of every list model besides its rows: how many there are.
class ListModelBase : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();
};

/// The rows of a list that QML shows, changed by their holder at the moment it knows the change: one
/// row inserted, removed, moved or changed, each reported as exactly that, so views keep their other
/// items. Only a whole new read (from storage) replaces the rows at once.
template <class RowType> class ListModel : public ListModelBase {
public:
    using Row = RowType;
    using ListModelBase::ListModelBase;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    [[nodiscard]] const QList<Row>& rows() const { return m_rows; }
    [[nodiscard]] const Row& at(int row) const { return m_rows.at(row); }

    void insert(int row, Row value) {
        placeRow(row, std::move(value));
        Q_EMIT countChanged();
    }

    void remove(int row) {
        dropRow(row);
        Q_EMIT countChanged();
    }

    /// Puts a row at the top; when the list already holds `limit` rows, its last row leaves first.
    void prepend(Row value, int limit) {
        const bool full = m_rows.size() >= limit;
        if (full)
            dropRow(int(m_rows.size()) - 1);
        placeRow(0, std::move(value));
        if (!full)
            Q_EMIT countChanged();
    }

    void move(int from, int to) {
        if (from == to)
            return;
        // Qt counts the destination before the move: one past the target when moving down.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        m_rows.move(from, to);
        endMoveRows();
    }

    /// Replaces one row's content.
    void replace(int row, Row value) {
        m_rows[row] = std::move(value);
        rowChanged(row);
    }

    /// Removes every row.
    void clear() {
        if (m_rows.isEmpty())
            return;
        beginRemoveRows({}, 0, int(m_rows.size()) - 1);
        m_rows.clear();
        endRemoveRows();
        Q_EMIT countChanged();
    }

    /// The rows of a whole new read.
    void assign(QList<Row> rows) {
        const bool sameCount = rows.size() == m_rows.size();
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        if (!sameCount)
            Q_EMIT countChanged();
    }

protected:
    /// Reports that what a row shows changed.
    void rowChanged(int row) { Q_EMIT dataChanged(index(row), index(row)); }

private:
    void placeRow(int row, Row value) {
        beginInsertRows({}, row, row);
        m_rows.insert(row, std::move(value));
        endInsertRows();
    }
    void dropRow(int row) {
        beginRemoveRows({}, row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }

    QList<Row> m_rows;
};
