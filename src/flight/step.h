// One fourth-order Runge-Kutta step of length fs.dt, followed by the step
// output (telemetry and plot lines, loads, extremes, new alpha, orbit).
#pragma once

void flight_step();

// The second half of flight_step, on the state at the end of the step.
void step_output();

// Degrees per radian, as the telemetry columns use it.
extern const double k_deg;
