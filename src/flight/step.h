// One fourth-order Runge-Kutta step of length fs.dt, followed by the step
// output (loads, new alpha, the line handed to the observer, orbit).
#pragma once

#include "numeric/real.h"

namespace ascent::core {

struct FlightState;

void flight_step(FlightState& fs);

// The second half of flight_step, on the state at the end of the step.
void step_output(FlightState& fs);

} // namespace ascent::core
