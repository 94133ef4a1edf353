// The phases' event lines: each a line of its own on the report, between
// the telemetry lines, and an event of the flight's log under its key.
#pragma once

namespace ascent::core {

struct Mission;

// The name under which the report shows the upper stage.
constexpr const char* upper_stage_name = "Vantor";

void event_line(Mission& m, const char* key, const char* text);

// An event of a named stage: the name, then the text, as in "Vantor" and
// " Ignition!".
void event_line(Mission& m, const char* key, const char* stage, const char* text);

// An event written by the phase itself (a line with numbers): only the log.
void log_event(Mission& m, const char* key);

} // namespace ascent::core
