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
/// is bounded. With a zero interval every change is passed on at once. While `held` (the view is off
/// screen), the rows wait altogether and only `sourceCount` follows, at the pace of `heldInterval` (the same
/// unless set); they are passed on the moment the hold ends.
class PacedListModel : public ListModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen's controller")
    Q_PROPERTY(bool held READ isHeld WRITE setHeld NOTIFY heldChanged)
    /// How many rows the source holds, as of the last change passed on (or counted, while held).
    Q_PROPERTY(int sourceCount READ sourceCount NOTIFY sourceCountChanged)

public:
    explicit PacedListModel(QAbstractListModel* source, std::chrono::milliseconds interval,
                            QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// At most this many changes wait while held (about a full table's worth of codes).
    static constexpr std::size_t maxHeldChanges = 512;

    [[nodiscard]] bool isHeld() const { return m_held; }
    void setHeld(bool held);
    [[nodiscard]] int sourceCount() const { return m_sourceCount; }
    /// How often the count may change while held: each change of it is a frame of the whole window.
    void setHeldInterval(std::chrono::milliseconds interval);

    /// Whether changes wait for the end of the interval.
    [[nodiscard]] bool hasPendingChanges() const { return !m_pending.empty(); }
    /// Passes on every change that waits, now.
    void flush();

Q_SIGNALS:
    void heldChanged();
    void sourceCountChanged();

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
    /// The rows' changes go to the view, or, while held, only the count; whether anything went.
    bool pass();
    bool countSource();
    void apply(Change& change);

    QAbstractListModel* m_source;
    std::chrono::milliseconds m_interval;
    std::chrono::milliseconds m_heldInterval;
    QTimer m_pace;
    QTimer m_turnEnd;
    bool m_passing = false;
    bool m_held = false;
    int m_sourceCount = 0;
    QList<int> m_roles;
    QHash<int, qsizetype> m_roleSlots;
    QList<Values> m_rows;
    std::vector<Change> m_pending;
};
