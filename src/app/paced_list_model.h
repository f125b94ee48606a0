#pragma once

#include "app/list_model.h"

#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <vector>

/// A list model that shows what another list model holds, its changes passed on at a pace: the first
/// change after a quiet spell at once (with whatever else the same event changes), the changes that follow
/// within `interval` together when it ends.
/// Each change is passed on as itself (rows inserted, removed, moved or changed, in the order they came),
/// so a view keeps its other items and no row is lost or reordered; only how often a view has to redraw
/// is bounded. With a zero interval every change is passed on at once.
class PacedListModel : public ListModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen's controller")

public:
    explicit PacedListModel(QAbstractListModel* source, std::chrono::milliseconds interval,
                            QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Whether changes wait for the end of the interval.
    [[nodiscard]] bool hasPendingChanges() const { return !m_pending.empty(); }
    /// Passes on every change that waits, now.
    void flush();

private:
    using Values = QList<QVariant>; // a row's value of each role, in `m_roles` order
    struct Change {
        enum Kind { inserted, removed, moved, changed, reset } kind;
        int first = 0;
        int last = 0;
        int destination = 0; // `moved`: the row they go before, counted before the move (as Qt counts)
        QList<Values> rows;  // `inserted`, `changed`, `reset`: the rows as they were then
    };

    [[nodiscard]] QList<Values> read(int first, int last) const;
    void record(Change change);
    void apply(Change& change);

    QAbstractListModel* m_source;
    std::chrono::milliseconds m_interval;
    QTimer m_pace;
    QTimer m_turnEnd;
    bool m_passing = false;
    QList<int> m_roles;
    QHash<int, qsizetype> m_roleSlots;
    QList<Values> m_rows;
    std::vector<Change> m_pending;
};
