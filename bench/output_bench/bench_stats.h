#pragma once

// Small measurement helpers: percentiles of a sample set and the longest event-loop gap.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

/// The nearest-rank percentile `p` (0..100) of `samples`; 0 for none.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

inline double median(std::vector<double> samples) {
    return percentile(std::move(samples), 50);
}

/// Ticks every millisecond on the thread that starts it and keeps the largest gap between two ticks: how
/// long the event loop (and so the window) was unable to run while something else happened.
class StallMonitor {
public:
    StallMonitor() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = double(m_clock.nsecsElapsed()) / 1e6;
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    /// Stops ticking; the gap up to now counts too.
    void stop() {
        m_longest = std::max(m_longest, double(m_clock.nsecsElapsed()) / 1e6 - m_last);
        m_timer.stop();
    }
    /// The longest gap seen so far, in milliseconds.
    [[nodiscard]] double longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};

} // namespace bench
