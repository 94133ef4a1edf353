// The quantities of one evaluation of the equations of motion, shared by
// the Runge-Kutta stages and by the output of the finished step.
#pragma once

#include "io/real.h"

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

// beta = arctan(vv / vh), the inertial flight-path angle.
R flight_path_angle(R vv, R vh);

// u, V and theta only: the flight without aerodynamics needs no air.
// theta costs an arctangent and only the open-loop law and the telemetry
// line read it, so it can be left out (the guided law splits the drag with
// u / V and vv / V).
Air air_state_kinematics(R vh, R vv, R r, bool with_theta = true);

// u, V, theta, the atmosphere at h0, the effective thrust and q.
Air air_state(R vh, R vv, R r, R h0, R Fvac, bool with_theta = true);

// The vertical-rate law: target vertical acceleration w, the vertical
// thrust Fv that gives it (within the thrust), and the thrust angle from
// the inertial flight path before the maxa limit.
struct Guidance {
    R w;
    R Fv;
    R angle;
};
Guidance vertical_rate_law(R vh, R vv, R r, R m, R beta, R F, R D, R V);

// The maxa limit on an angle from the inertial flight path.
bool limit_angle(R& angle);

Accel open_loop_accel(R vh, R vv, R r, R m, R beta, R turn, const Air& air, R D);
Accel guided_accel(R vh, R vv, R r, R m, R beta, const Air& air, R D);
Accel coast_accel(R vh, R vv, R r, R m, R beta, R turn, R Fvac);
