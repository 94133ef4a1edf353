#include "mission/flight_log.h"

#include <cmath>

namespace ascent::core {

void log_row(FlightLog& log, const TelemetryRecord& row) {
    ++log.lines;
    log.last_t = row.t;
    log.last_h0 = row.h0;
    log.last_vi = row.vi;
    if (!log.keep_rows) return;
    if (!log.rows.empty() && std::isless(row.t, log.rows.back().t))
        for (size_t i = log.rows.size(); i-- > 0 && std::isgreaterequal(log.rows[i].t, row.t);)
            log.rows[i].replaced = true;
    log.rows.push_back(row);
}

void log_event(FlightLog& log, const char* key) {
    log.events.push_back({log.last_t, key, log.lines == 0 ? 0 : log.lines - 1});
}

void log_extremes(FlightLog& log, double t, double a, double q) {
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
