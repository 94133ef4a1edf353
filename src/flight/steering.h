// The quantities of one evaluation of the equations of motion, shared by
// the Runge-Kutta stages and by the output of the finished step.
#pragma once

#include "numeric/real.h"

namespace ascent::core {

struct FlightState;

// The vehicle's state at one Runge-Kutta stage, or at the end of a step,
// with what every law derives from it first.
struct Stage {
    R vh;   // [m/s] inertial horizontal velocity
    R h0;   // [m] altitude
    R vv;   // [m/s] radial velocity
    R turn; // [rad] thrust offset of the pitch-over
    R Me;   // [kg] propellant of the engines now burning
    R mdot; // [kg/s] rate of Me
    R Fvac; // [N] vacuum thrust
    R r;    // [m] h0 + R_earth, distance from the Earth's centre
    R m;    // [kg] Me + m0, vehicle mass
    R beta; // [rad] arctan(vv / vh), the inertial flight-path angle
};

// Sets r, m and beta from the integrated values of the stage.
void derive(FlightState& fs, Stage& st);

// The stage of the fields as they stand: the first stage of a step, or
// the state at its end.
Stage fields_stage(FlightState& fs);

// Air-relative motion, atmosphere, thrust and drag at one state.
struct Air {
    R u;     // [m/s] horizontal speed relative to the air
    R V;     // [m/s] speed relative to the air
    R theta; // [rad] air-relative flight-path angle
    R p;     // [Pa] pressure
    R rho;   // [kg/m^3] density
    R c;     // [m/s] speed of sound
    R F;     // [N] effective thrust
    R q;     // [Pa] dynamic pressure
};

// Accelerations along the local horizontal and the radial, unrounded.
struct Accel {
    X h;
    X v;
};

// u, V and theta only: the flight without aerodynamics needs no air.
// theta costs an arctangent and only the open-loop law and the telemetry
// line read it, so it can be left out (the guided law splits the drag with
// u / V and vv / V).
Air air_state_kinematics(FlightState& fs, const Stage& st, bool with_theta = true);

// u, V, theta, the atmosphere at h0, the effective thrust and q.
Air air_state(FlightState& fs, const Stage& st, bool with_theta = true);

// The vertical-rate law: target vertical acceleration w, the vertical
// thrust Fv that gives it (within the thrust), and the thrust angle from
// the inertial flight path before the maxa limit.
struct Guidance {
    R w;
    R Fv;
    R angle;
};
Guidance vertical_rate_law(FlightState& fs, const Stage& st, const Air& air, R D);

// The gain of the vertical-rate law that makes its first target the
// vertical acceleration the thrust at the present alpha gives, unrounded.
X initial_gain(FlightState& fs, const Stage& st, const Air& air, R D);

// The maxa limit on an angle from the inertial flight path.
bool limit_angle(const FlightState& fs, R& angle);

// The accelerations of the three steering modes; D is the drag force.
Accel open_loop_accel(const FlightState& fs, const Stage& st, const Air& air, R D);
Accel guided_accel(FlightState& fs, const Stage& st, const Air& air, R D);
Accel coast_accel(const Stage& st);

} // namespace ascent::core
