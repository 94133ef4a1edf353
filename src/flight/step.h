// One fourth-order Runge-Kutta step of length fs.dt, followed by the step
// output (telemetry and plot lines, loads, extremes, new alpha, orbit).
#pragma once

#include "numeric/real.h"

namespace ascent::core {

struct FlightState;

void flight_step(FlightState& fs);

// The second half of flight_step, on the state at the end of the step.
void step_output(FlightState& fs);

// One line of the telemetry table, which the phases also write for the
// vehicle on the pad. Values as they are to be printed, angles in degrees;
// vi, h0 and r0 are rounded to integers, ties to even, for their columns.
struct TelemetryLine {
    X t;     // [s]
    X a;     // [m/s^2] thrust acceleration
    X vi;    // [m/s] inertial speed
    X h0;    // [m] altitude
    X r0;    // [m] range
    X alpha; // [deg]
    X beta;  // [deg]
    X theta; // [deg]
    X q;     // [Pa] dynamic pressure
    X m;     // [kg] vehicle mass
};
void write_telemetry(FlightState& fs, const TelemetryLine& line);

} // namespace ascent::core
