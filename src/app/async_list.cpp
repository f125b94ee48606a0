/*
 * Numbers the reads, so that `readInto` can tell when a newer one has overtaken it.
 */
#include "async_list.h"

quint64 AsyncList::startRead() {
    m_reading = true;
    return ++m_reads;
}

void AsyncList::finishRead(std::exception_ptr failure) {
    m_reading = false;
    m_error = std::move(failure);
    m_phase = m_error ? AsyncValuePhase::failed : AsyncValuePhase::data;
    Q_EMIT phaseChanged();
}
