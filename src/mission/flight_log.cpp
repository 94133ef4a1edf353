/*
 * Keeps the latest line's count and values even when rows are not stored; events take their time
 * and index from these, so log the line first.
 */
#include "mission/flight_log.h"

#include <cmath>

namespace ascent::core {

void log_row(FlightLog& log, const ascent::TelemetryRow& row) {
    ++log.lines;
    log.last_t = row.time_s;
    log.last_h0 = row.altitude_m;
    log.last_vi = row.inertial_speed_m_s;
    if (!log.keep_rows) return;
    // Rows at 10, 11, 12 s, then one at 11: marks 12 and 11, stops at 10.
    if (!log.rows.empty() && std::isless(row.time_s, log.rows.back().time_s))
        for (size_t i = log.rows.size(); i-- > 0 && std::isgreaterequal(log.rows[i].time_s, row.time_s);)
            log.rows[i].replaced = true;
    log.rows.push_back(row);
}

void log_event(FlightLog& log, const char* key) {
    log.events.push_back({log.last_t, key, log.lines == 0 ? 0 : log.lines - 1});
}

void log_extremes(FlightLog& log, double t, double a, double q) {
    // Strictly greater: a tie keeps the earlier time, and a NaN never replaces the peak.
    if (std::isgreater(a, log.a_peak)) {
        log.a_peak = a;
        log.t_a_peak = t;
    }
    if (std::isgreater(q, log.q_peak)) {
        log.q_peak = q;
        log.t_q_peak = t;
    }
}

} // namespace ascent::core
