// What a flight integrates and needs to integrate: the integrated state,
// vehicle and steering parameters, the run control of the drivers, the
// step's outputs and the loads it computes. What the phases, the summary
// and the session keep beside it is the mission's own, and so is where the
// flight's lines go: the step hands them to its observer.
// Reals are stored doubles (R); arrays run 1..3 as the stacks are numbered.
#pragma once

#include <cstdint>

#include "atmosphere/atmosphere.h"
#include "flight/step_observer.h"
#include "numeric/last_answer.h"
#include "numeric/real.h"

namespace ascent::core {

constexpr long double mu_earth = 398600500000000.0L;                   // [m^3/s^2] gravitational parameter of the Earth
constexpr long double pi_ext = 3.14159265358979323846264338327950288L; // full precision

// How the thrust is pointed.
enum class Steering : int32_t {
    open_loop, // at alpha from the flight path, or along the air-relative path
    guided,    // the vertical-rate law within maxa
    coast,     // above the air: no aerodynamics, thrust along the turn
};

// The last answers of the costly pure functions of the state, which the
// end of one step and the first stage of the next ask alike.
struct FlightMemo {
    AtmosphereMemo air;
    LastAnswer<2, R> beta;     // arctan(vv / vh)
    LastAnswer<2, R> theta;    // arctan(vv / u)
    LastAnswer<2, X> vv_power; // |vv|^kexp
    LastAnswer<1, R> psi;      // arctan(1 / x) of the guidance
};

struct FlightState {
    // Integrated state
    R t;    // [s] time of the run, 0 at ignition
    R vh;   // [m/s] inertial horizontal velocity, positive downrange
    R h0;   // [m] altitude above the reference sphere
    R vv;   // [m/s] radial velocity, positive upward
    R r0;   // [m] ground range relative to the rotating surface
    R turn; // [rad] thrust offset of the pitch-over
    R Me;   // [kg] propellant of the engines now burning
    R mdot; // [kg/s] rate of Me, negative while burning
    R Fvac; // [N] vacuum thrust
    R dV;   // [m/s] vacuum zero-gravity velocity gain

    // Vehicle and propulsion parameters
    R m0;    // [kg] all mass that is not Me
    R Fdot;  // [N/s] rate of Fvac
    R mddot; // [kg/s^2] rate of mdot
    R Ae;    // [m^2] total nozzle exit area
    R Sref;  // [m^2] drag reference area
    // Factors on the drag coefficient and the air density; at 1 they
    // change no bit of a product they enter.
    double cd_scale = 1;
    double rho_scale = 1;
    R vrot; // [m/s] surface rotation speed at the launch site
    R dt;   // [s] length of the next step; negative steps back

    // Steering
    Steering mode;
    bool air_rel;   // mode 0: thrust along the air-relative path
    R alpha;        // [rad] thrust angle from the inertial flight path
    R turn_rate;    // [rad/s] rate of turn
    R maxa;         // [rad] limit of |alpha| in mode 1
    R kexp;         // [-] exponent of the vertical-rate law
    R kgain;        // [-] gain of the vertical-rate law
    bool guid_init; // next mode-1 step computes kgain afresh

    // Step outputs
    R vi;  // [m/s] inertial speed
    R a;   // [m/s^2] thrust acceleration
    R sma; // [m] semi-major axis
    R ecc; // [-] eccentricity
    R hp;  // [m] perigee altitude
    R ha;  // [m] apogee altitude

    // Run control
    R tleft;  // [s] time still to fly
    R h_stop; // [m] altitude that ends run_to_altitude

    // Loads
    int16_t n_stacks;
    R stack_m[4];           // [kg] mass of stacks 1..3
    R stack_S[4];           // [m^2] frontal area of stacks 1..3
    R F_max[4], t_F_max[4]; // [N], [s] largest interface force per stack

    // Who is handed each step's line, and what the flight keeps of itself
    StepObserver observer;
    FlightMemo memo;
};

} // namespace ascent::core
