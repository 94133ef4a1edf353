// What a flight keeps of itself as numbers, beside the report's text: its
// telemetry rows at full precision (the library's own rows: each value
// rounded once to a double from the extended value its line printed), its events, its own extremes and the
// last telemetry line (for a flight that stops).
#pragma once

#include <cstddef>
#include <vector>

#include "ascent/ascent.h"

namespace ascent::core {

struct EventRecord {
    double t;        // [s] time of the telemetry line it follows
    const char* key; // "liftoff", "pitch_over", ... (static text)
    size_t row;      // index of that telemetry line
};

struct FlightLog {
    bool keep_rows = true;
    std::vector<ascent::TelemetryRow> rows;
    std::vector<EventRecord> events;
    size_t lines = 0;               // telemetry lines written
    double last_t = 0, last_h0 = 0; // of the last telemetry line
    double last_vi = 0;
    double a_peak = 0, t_a_peak = 0; // [m/s^2], [s] the flight's own largest
    double q_peak = 0, t_q_peak = 0; // [Pa], [s]

    void clear() {
        rows.clear();
        events.clear();
        lines = 0;
        last_t = last_h0 = last_vi = a_peak = t_a_peak = q_peak = t_q_peak = 0;
    }
};

// Notes a telemetry line; a line earlier in time than the last one is a
// step back, and the lines it went back over are marked replaced. Quiet
// comparisons: the bookkeeping must never raise a fault the flight does not.
void log_row(FlightLog& log, const ascent::TelemetryRow& row);
void log_event(FlightLog& log, const char* key);
// The flight's own extremes, from every step's output.
void log_extremes(FlightLog& log, double t, double a, double q);

} // namespace ascent::core
