// A vehicle in flight for tests and benchmarks of the step: the core stage
// alone at 60 km, climbing at 2 km/s, thrust on, open loop.
#pragma once

#include "flight/flight_state.h"

namespace ascent::core {

inline void set_core_stage_state(FlightState& fs) {
    fs.vrot = 408.934;
    fs.t = 150.0;
    fs.h0 = 60000.0;
    fs.vh = 1800.0;
    fs.vv = 900.0;
    fs.r0 = 70000.0;
    fs.m0 = 124081.0 + 115314.0;
    fs.Me = 700000.0;
    fs.Fvac = 9123657.696;
    fs.mdot = -9123657.696 / 4419.86;
    fs.Ae = 16.673713298791018;
    fs.Sref = 57.5831;
    fs.n_stacks = 3;
    fs.stack_m[1] = 2656849.0;
    fs.stack_m[2] = 1198369.0;
    fs.stack_m[3] = 124081.0;
    fs.stack_S[1] = 101.43617;
    fs.stack_S[2] = 57.58310;
    fs.stack_S[3] = 55.51010;
    fs.mode = Steering::open_loop;
    fs.air_rel = true;
    fs.dt = 1.0;
}

} // namespace ascent::core
