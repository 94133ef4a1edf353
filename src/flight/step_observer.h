// What a step hands on to whoever watches the flight: the values of its
// telemetry line. The flight layer only calls the watcher; what is written
// where, and what is remembered of it, is the caller's.
#pragma once

#include "numeric/real.h"

namespace ascent::core {

// The values of one telemetry line, as they are to be printed, angles in
// degrees; the integer columns (vi, h0, r0) are rounded by their printer.
// The phases give the same record for the vehicle on the pad. What a
// flight keeps of a line is the library's TelemetryRow, each of these
// rounded once to a double: the line itself stays extended, for the report
// prints from the extended values, and stays here, below the public
// header that no layer under the mission sees.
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

// Called once at the end of every step, after the new alpha and before the
// orbit of the new state. A plain pointer pair, so that the step stays a
// direct call into the flight and allocates nothing; without a function
// the step hands on nothing.
struct StepObserver {
    void (*step)(void* context, const TelemetryLine& line) = nullptr;
    void* context = nullptr;
};

} // namespace ascent::core
