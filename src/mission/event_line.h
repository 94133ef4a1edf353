// The phases' event lines: each a line of its own on the report, between
// the telemetry lines.
#pragma once

// The name under which the report shows the upper stage.
constexpr const char* upper_stage_name = "Vantor";

void event_line(const char* text);

// An event of a named stage: the name, then the text, as in "Vantor" and
// " Ignition!".
void event_line(const char* stage, const char* text);
