// What the mission makes of a flight's telemetry lines: the report's line,
// the four plot files' lines, the running extremes and the flight's log.
#pragma once

#include "flight/step_observer.h"

namespace ascent::core {

struct Mission;

// Makes the mission the observer of its flight's steps. The observer
// points at m: called again wherever m may have moved.
void watch_steps(Mission& m);

// A telemetry line on the report and in the log, as the phases write it
// for the vehicle on the pad; a step's line adds the rest.
void write_telemetry(Mission& m, const TelemetryLine& line);

} // namespace ascent::core
