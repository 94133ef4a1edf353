// Loops over flight_step that fly a segment to an exact time or altitude.
#pragma once

namespace ascent::core {

struct FlightState;

// Flies fs.tleft seconds in steps of fs.dt, the last one shortened; leaves
// dt and tleft both equal to the length of that last step.
void run_for(FlightState& fs);

// Flies steps of fs.dt until h0 first exceeds h_stop, then one step back;
// leaves dt negated and tleft reduced by the net time flown.
void run_to_altitude(FlightState& fs);

} // namespace ascent::core
