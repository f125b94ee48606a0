/*
 * Records how a value's load or life ended before signalling, so slots see the new state.
 */
#include "async_value.h"

void AsyncValueBase::settle(std::exception_ptr error) {
    m_error = std::move(error);
    m_phase = m_error ? AsyncValuePhase::failed : AsyncValuePhase::data;
    Q_EMIT changed();
}

void AsyncValueBase::discard() {
    m_discarded = true;
    Q_EMIT discarded();
}
