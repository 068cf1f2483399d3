// Phase timer on the monotonic clock.
#pragma once

#include <time.h>

typedef struct timespec chTimerTimestamp;

inline void chTimerGetTime(chTimerTimestamp* p) {
    clock_gettime(CLOCK_MONOTONIC, p);
}

// Seconds from pStart to pStop.
inline double chTimerElapsedTime(const chTimerTimestamp* pStart, const chTimerTimestamp* pStop) {
    return static_cast<double>(pStop->tv_sec - pStart->tv_sec) +
           static_cast<double>(pStop->tv_nsec - pStart->tv_nsec) / 1e9;
}

class ChTimer {
  public:
    // Both timestamps start at zero, so a timer that never ran reads 0 seconds.
    ChTimer() : m_start{}, m_end{} {}

    void start() { chTimerGetTime(&m_start); }
    void stop() { chTimerGetTime(&m_end); }

    // Seconds between the last start() and the last stop().
    double getTime() const { return chTimerElapsedTime(&m_start, &m_end); }

    // Bytes per second for a transfer of `bytes` over the timed interval.
    double getBandwidth(double bytes) const { return bytes / getTime(); }

  private:
    chTimerTimestamp m_start;
    chTimerTimestamp m_end;
};
