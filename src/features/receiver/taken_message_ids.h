#pragma once

#include "base/registry.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <deque>

/// The (sender UID, message id) pairs this receiver has taken in: the newest `capacity`, the oldest
/// forgotten first, kept in a file of their own across restarts. A message whose pair is here came again
/// (a sender's retry of an attempt whose acknowledgement it lost) and is not taken a second time.
///
/// The file is read once, when the object is made; a missing, unreadable or damaged file counts as empty.
/// Changes are written shortly after they happen, several at once when they come quickly, and at once
/// when the application quits or the object goes. A failed write keeps the pairs in memory and is tried
/// again with the next change.
class TakenMessageIds : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultCapacity = 10000;
    /// How long a change waits for others to be written with it.
    static constexpr int writeDelayMs = 300;
    /// A file larger than this is not one this class wrote (10,000 pairs of a UID and a 128-character id
    /// take about 2 MB): it is treated as damaged and not read.
    static constexpr qint64 maxFileSize = 8 * 1024 * 1024;

    /// Kept in `path`; an empty path keeps the pairs in memory only.
    explicit TakenMessageIds(QString path = {}, int capacity = defaultCapacity, QObject* parent = nullptr);
    ~TakenMessageIds() override;

    [[nodiscard]] bool contains(const QString& from, const QString& id) const;
    /// Takes the pair in as the newest (nothing when it is known already); the oldest goes beyond the
    /// capacity. The write follows a moment later.
    void remember(const QString& from, const QString& id);
    /// Writes the pairs now if anything changed since the last write.
    void flush();

    [[nodiscard]] int count() const { return int(m_order.size()); }
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    struct Pair {
        QString from;
        QString id;
    };

    void load();
    void write();
    /// The same sender in either letter case is one sender; the id is the sender's text as it was sent.
    [[nodiscard]] static QString keyOf(const QString& from, const QString& id);

    QString m_path;
    int m_capacity;
    /// Oldest first.
    std::deque<Pair> m_order;
    QSet<QString> m_keys;
    QTimer m_writeTimer;
    bool m_isDirty = false;
};

/// The receiver's taken pairs, in "receiver_taken_message_ids_v1.json" of the application's data folder
/// (in memory only where no file location service is registered). Kept for the whole run, so a new
/// receiver holder finds the pairs of the one before.
extern const Provider<TakenMessageIds> takenMessageIdsProvider;
