/*
 * Keeps its own copy of a source model's rows and replays the source's changes on that copy, in
 * order and in batches. Each source signal becomes a Change that record puts in m_pending, and
 * flush applies what waits there. Two timers decide when: the zero-length m_turnEnd lets
 * everything one event changes go through together, then m_pace spaces out the batches that
 * follow. During a hold the timers pass on the count alone, while the rows gather until the hold
 * ends or the queue reaches its limit.
 */
#include "paced_list_model.h"

#include <algorithm>

PacedListModel::PacedListModel(QAbstractListModel* source, std::chrono::milliseconds interval,
                               QObject* parent)
    : ListModelBase(parent)
    , m_source(source)
    , m_interval(interval)
    , m_heldInterval(interval) {
    // The roles are taken once, here. A hash gives its keys in no set order, so they are sorted,
    // and a role's position becomes its slot in each row's values.
    m_roles = m_source->roleNames().keys();
    std::sort(m_roles.begin(), m_roles.end());
    for (qsizetype slot = 0; slot < m_roles.size(); ++slot)
        m_roleSlots.insert(m_roles.at(slot), slot);
    m_rows = read(0, m_source->rowCount() - 1);
    m_sourceCount = int(m_rows.size());

    m_pace.setSingleShot(true);
    m_pace.setInterval(m_interval);
    // When pass() finds nothing to send, the timer stays stopped, and the next change counts as
    // the first after a quiet spell.
    connect(&m_pace, &QTimer::timeout, this, [this] {
        // Changes came within the interval: they go now, and the next ones wait for another interval.
        if (pass())
            m_pace.start();
    });

    m_turnEnd.setSingleShot(true);
    m_turnEnd.setInterval(0);
    connect(&m_turnEnd, &QTimer::timeout, this, [this] {
        m_passing = false;
        // During a hold with an unchanged count nothing was sent, so there is no interval to wait
        // out.
        if (!m_held || countSource())
            m_pace.start();
    });

    connect(m_source, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // The values are read now because the source may have changed again by the time
                // this is applied. A removal or a move needs row numbers only.
                record({Change::inserted, first, last, 0, read(first, last)});
            });
    connect(m_source, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                record({Change::removed, first, last, 0, {}});
            });
    connect(m_source, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                record({Change::moved, first, last, destination, {}});
            });
    connect(m_source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                record({Change::changed, topLeft.row(), bottomRight.row(), 0,
                        read(topLeft.row(), bottomRight.row())});
            });
    // A layout change does not say which row went where, so it is treated like a reset: the whole
    // copy is replaced.
    const auto readAll = [this] { record({Change::reset, 0, 0, 0, read(0, m_source->rowCount() - 1)}); };
    connect(m_source, &QAbstractItemModel::modelReset, this, readAll);
    connect(m_source, &QAbstractItemModel::layoutChanged, this, readAll);
}

int PacedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Answers from the copy and not from the source, so the values match the row signals the view has
// received so far.
QVariant PacedListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto slot = m_roleSlots.constFind(role);
    return slot == m_roleSlots.cend() ? QVariant() : m_rows.at(index.row()).at(*slot);
}

QHash<int, QByteArray> PacedListModel::roleNames() const {
    return m_source->roleNames();
}

void PacedListModel::setHeldInterval(std::chrono::milliseconds interval) {
    m_heldInterval = interval;
    // Outside a hold the timer keeps its normal length, and setHeld puts the new one in place when
    // the next hold starts.
    if (m_held)
        m_pace.setInterval(m_heldInterval);
}

void PacedListModel::setHeld(bool held) {
    if (held == m_held)
        return;
    m_held = held;
    // A running interval starts again at the new length (QTimer's own rule): at most one longer wait.
    m_pace.setInterval(m_held ? m_heldInterval : m_interval);
    // The rows that gathered reach the view without waiting for a timer, and before heldChanged
    // announces the end of the hold.
    if (!m_held)
        flush();
    Q_EMIT heldChanged();
}

bool PacedListModel::pass() {
    if (m_held)
        return countSource();
    if (m_pending.empty())
        return false;
    flush();
    return true;
}

bool PacedListModel::countSource() {
    // Compares totals, not changes: if the source goes from 100 rows to 101 and back to 100
    // between two checks, no signal is sent.
    if (m_sourceCount == m_source->rowCount())
        return false;
    m_sourceCount = m_source->rowCount();
    Q_EMIT sourceCountChanged();
    return true;
}

void PacedListModel::flush() {
    // Taken first: a view's reaction to one change may not see the list grow under it.
    std::vector<Change> changes;
    changes.swap(m_pending);
    // The count is announced once per batch and only for a net difference, so a table that drops
    // one row and takes another stays silent.
    const qsizetype countBefore = m_rows.size();
    for (Change& change : changes)
        apply(change);
    if (m_rows.size() != countBefore)
        Q_EMIT countChanged();
    countSource();
}

QList<PacedListModel::Values> PacedListModel::read(int first, int last) const {
    QList<Values> rows;
    // An empty source asks for rows 0 to -1, which reserves nothing and skips the loop.
    rows.reserve(std::max(0, last - first + 1));
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_source->index(row);
        Values values;
        values.reserve(m_roles.size());
        for (int role : m_roles)
            values.append(m_source->data(index, role));
        rows.append(std::move(values));
    }
    return rows;
}

void PacedListModel::record(Change change) {
    m_pending.push_back(std::move(change));
    // A long hold passes its changes on now and then, so that what waits stays small.
    if ((m_held && m_pending.size() >= maxHeldChanges) || m_interval.count() == 0) {
        flush();
        return;
    }
    // Still in the same turn as the first change, so this one follows it to the view at once
    // instead of waiting for the interval.
    if (m_passing) {
        if (!m_held)
            flush();
        return;
    }
    // The running interval's timeout will pick this change up from m_pending.
    if (m_pace.isActive())
        return;
    // The first change after a quiet spell shows at once, and what follows from the same event (a full
    // table drops its last row, then takes the new one) goes with it; the interval starts once the event
    // is handled. A held count is taken then too, when the source's rows add up again.
    if (!m_held)
        flush();
    m_passing = true;
    m_turnEnd.start();
}

// The row numbers in a change fit the copy only once every earlier change has been applied.
// Skipping or reordering changes would put rows in the wrong place.
void PacedListModel::apply(Change& change) {
    switch (change.kind) {
    case Change::inserted:
        beginInsertRows({}, change.first, change.last);
        for (qsizetype at = 0; at < change.rows.size(); ++at)
            m_rows.insert(change.first + at, std::move(change.rows[at]));
        endInsertRows();
        break;
    case Change::removed:
        beginRemoveRows({}, change.first, change.last);
        m_rows.remove(change.first, change.last - change.first + 1);
        endRemoveRows();
        break;
    case Change::moved: {
        beginMoveRows({}, change.first, change.last, {}, change.destination);
        const int count = change.last - change.first + 1;
        const QList<Values> taken = m_rows.mid(change.first, count);
        m_rows.remove(change.first, count);
        // The destination is counted before the move, so moving down has to subtract the rows just
        // taken out: rows 1 to 2 going before row 5 land at 5 - 2 = 3. Moving up needs no
        // correction, as the rows above the target have not shifted.
        const int to = change.destination > change.last ? change.destination - count : change.destination;
        for (int at = 0; at < count; ++at)
            m_rows.insert(to + at, taken.at(at));
        endMoveRows();
        break;
    }
    case Change::changed:
        for (qsizetype at = 0; at < change.rows.size(); ++at)
            m_rows[change.first + at] = std::move(change.rows[at]);
        Q_EMIT dataChanged(index(change.first), index(change.last));
        break;
    case Change::reset:
        beginResetModel();
        m_rows = std::move(change.rows);
        endResetModel();
        break;
    }
}
