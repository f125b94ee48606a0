#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <type_traits>
#include <utility>

/// A list model whose rows are told apart by a key (`KeyOf::key(row)`), changed one row at a time: rows
/// that left are removed, new rows inserted, rows that moved are moved and rows whose content changed
/// report `dataChanged` for that row only. The model is never reset, so views keep their items.
template <class Row, class KeyOf> class KeyedListModel : public QAbstractListModel {
public:
    using Key = std::decay_t<decltype(KeyOf::key(std::declval<const Row&>()))>;
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    [[nodiscard]] const QList<Row>& rows() const { return m_rows; }

    /// Changes the rows into `rows`, one step per changed row.
    void setRows(const QList<Row>& rows) {
        QSet<Key> wanted;
        for (const Row& row : rows)
            wanted.insert(KeyOf::key(row));
        for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
            if (!wanted.contains(KeyOf::key(m_rows[i])))
                dropRow(i);
        }
        for (int i = 0; i < rows.size(); ++i) {
            const Key key = KeyOf::key(rows[i]);
            int found = -1;
            for (int j = i; j < m_rows.size() && found < 0; ++j) {
                if (KeyOf::key(m_rows[j]) == key)
                    found = j;
            }
            if (found < 0) {
                beginInsertRows({}, i, i);
                m_rows.insert(i, rows[i]);
                endInsertRows();
                continue;
            }
            if (found != i) {
                beginMoveRows({}, found, found, {}, i);
                m_rows.move(found, i);
                endMoveRows();
            }
            if (!(m_rows[i] == rows[i])) {
                m_rows[i] = rows[i];
                rowChanged(i);
            }
        }
        // Only left when the old rows held a key twice.
        for (int i = int(m_rows.size()) - 1; i >= int(rows.size()); --i)
            dropRow(i);
    }

protected:
    /// Reports that one row's content changed.
    void rowChanged(int row) { Q_EMIT dataChanged(index(row), index(row)); }

private:
    void dropRow(int row) {
        beginRemoveRows({}, row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }

    QList<Row> m_rows;
};
