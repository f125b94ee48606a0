#pragma once

#include "base/enum_names.h"
#include "base/object_guard.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <optional>

/// Holds `AsyncValuePhase` for QML (AsyncValuePhase.Loading).
class AsyncValuePhases : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(AsyncValuePhase)

public:
    /// Where something a screen waits for stands: the one way the screens say loading, failed or ready.
    enum class AsyncValuePhase {
        loading,
        failed,
        data,

        Loading = loading,
        Failed = failed,
        Data = data,
    };
    Q_ENUM(AsyncValuePhase)
};

using AsyncValuePhase = AsyncValuePhases::AsyncValuePhase;

/// The base of the holders of a list read from storage. Its phase is `loading` until the first read
/// ends, then `data` or `failed` (with the failure). A read again keeps what is shown until it ends, and
/// only the newest read shows its outcome. Between reads the holder changes its rows one at a time, at the
/// moment it learns of each change.
class AsyncList : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(AsyncValuePhases::AsyncValuePhase phase READ phase NOTIFY phaseChanged)

public:
    [[nodiscard]] AsyncValuePhase phase() const { return m_phase; }
    /// The failure of the `failed` phase.
    [[nodiscard]] std::exception_ptr error() const { return m_error; }
    /// True while a read runs and the previous content stays shown.
    [[nodiscard]] bool isRefreshing() const { return m_reading && m_phase != AsyncValuePhase::loading; }
    /// True when the rows show what was read and nothing is being read again: a change can go in.
    [[nodiscard]] bool isShowingData() const { return m_phase == AsyncValuePhase::data && !m_reading; }

    /// A screen starts or stops showing the list; gives the watchers left.
    void addWatcher() { ++m_watchers; }
    int removeWatcher() { return --m_watchers; }

    /// The registry let the list go (the last screen closed, or the registry's end): screens that still
    /// hold it leave the registry alone.
    void discard() { m_discarded = true; }
    [[nodiscard]] bool isDiscarded() const { return m_discarded; }

Q_SIGNALS:
    void phaseChanged();

protected:
    using QObject::QObject;

    /// One read: the rows that `load` gives replace the model's (none after a failure), unless a newer
    /// read began meanwhile.
    template <class Model>
    QCoro::Task<void> readInto(Model& model, QCoro::Task<QList<typename Model::Row>> load);

private:
    quint64 startRead();
    void finishRead(std::exception_ptr failure);

    AsyncValuePhase m_phase = AsyncValuePhase::loading;
    std::exception_ptr m_error;
    quint64 m_reads = 0;
    bool m_reading = false;
    bool m_discarded = false;
    int m_watchers = 0;
};

template <class Model>
QCoro::Task<void> AsyncList::readInto(Model& model, QCoro::Task<QList<typename Model::Row>> load) {
    const quint64 read = startRead();
    const ObjectGuard alive(this);
    std::optional<QList<typename Model::Row>> rows;
    std::exception_ptr failure;
    try {
        rows = co_await alive(std::move(load));
    } catch (const ObjectGone&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (read != m_reads)
        co_return; // a newer read shows its outcome
    model.assign(rows.value_or(QList<typename Model::Row>()));
    finishRead(failure);
}
