// The vehicle: masses, areas and engines of the core stage, its two boosters
// and the "Vantor" upper stage, as one session flies it. Each value is held
// in the precision written here (X is extended); the phases' formulas use
// them as they stand, and a change of value or precision changes the
// report's digits. A record built with no arguments is the vehicle the
// report was reviewed with: its derived values are the constants the
// compiler folded, which a run-time evaluation need not reproduce to the
// last bit.
#pragma once

#include "numeric/real.h"

namespace ascent {
struct Vehicle;
}

namespace ascent::core {

// [s] booster separation of the default vehicle; the tools read it here
// when the engine is not built yet.
constexpr X t_separation = 128.4L;

struct Vehicle {
    // Stacks above the structural interfaces, at ignition
    double m_upper_stack = 124081; // [kg] upper stage, spacecraft, fairing and interstage
    double m_core = 1074288;       // [kg] core stage with its propellant
    double m_boosters = 1458480;   // [kg] both boosters with their propellant
    // [kg] propellant of the core and both boosters:
    // m_core - m_core_inert + 2 * Mp_booster
    double Mp_ignition = 2223952;
    X d2_core = 70.677649L;      // [m^2] square of the core diameter
    X dS_stack2 = 2.073L;        // [m^2] area added for stack 2
    X d2_booster = 27.96611689L; // [m^2] square of the booster diameter
    X dS_booster = -0.038L;      // [m^2] area correction per booster

    // Core stage. The booster phase computes with the exhaust velocity and
    // the exit area in extended precision, the core stage phase with both
    // rounded to double.
    double Fvac_core = 9123657.696;      // [N] vacuum thrust of the core engines
    X ve_core = 4419.86L;                // [m/s] exhaust velocity
    X Ae_core = 16.6737132987910189989L; // [m^2] nozzle exit area of all core engines
    // A thrust falling linearly to zero burns at half the initial mass
    // flow, so the tail-off propellant lasts twice as long as at full flow.
    double ve_core_twice = 8839.72; // [m/s] 2 * double(ve_core)
    double m_core_inert = 115314;   // [kg] includes the tail-off propellant
    double Mp_tail_off = 1236;      // [kg]
    double m_fairing = 9707;        // [kg] payload fairing

    // Boosters
    X t_separation = core::t_separation; // [s] booster separation
    X d2_booster_nozzle = 15.01407504L;  // [m^2] square of a booster nozzle's exit diameter
    X ve_booster = 2605.4L;              // [m/s] exhaust velocity
    double Mp_booster = 632489;          // [kg] propellant of one booster

    // Upper stage
    double m_interstage = 4581;       // [kg] stays with the core stage
    double F_ullage = 16012;          // [N] all ullage motors
    double ve_ullage = 2873.3;        // [m/s]
    double d2_ullage_nozzle = 0.0016; // [m^2] square of the 0.04 m exit diameter
    // [kg] ullage flow over the 3.2 s before ignition and the 2.6 s
    // build-up: 16012 * 5.8 / 2873.3 in extended precision.
    X Mp_ullage = 32.321581456861448508L;
    double F_main = 110093;                   // [N] main engine, vacuum
    double ve_main = 4535.6;                  // [m/s] main engine exhaust velocity
    double d2_main_nozzle = 4.60660369;       // [m^2] square of the 2.1463 m exit diameter
    double t_build_up = 2.6;                  // [s] main engine thrust build-up
    double Fdot_build_up = 42343.46153846154; // [N/s] F_main / t_build_up
    double Mp_main = 15591;                   // [kg] mainstage propellant allotment
    int m_dry = 3831;                         // [kg]
    int m_unusable = 1089;                    // [kg] unusable propellant
    int m_dry_unusable = 4920;                // [kg] m_dry + m_unusable
    double m_ullage_rcs = 71;                 // [kg] ullage and RCS propellant

    // The orbit aimed at: its altitude, and the circular speed there, which
    // ends the upper stage's burn.
    double h_target = 200000;            // [m] average orbit altitude
    double v_target = 7784.245749961075; // [m/s] sqrt(mu_earth / (R_earth + h_target))

    // Factors on the drag coefficient, the air density and the boosters'
    // thrust profile; at 1 they change no bit.
    double cd_scale = 1;
    double rho_scale = 1;
    double F_booster_scale = 1;
};

// The time the ullage motors burn before the main engine's ignition.
constexpr double t_ullage = 3.2; // [s]

// The core's record of a caller's vehicle: a value equal to the caller's
// default is the default's own (in its full extended precision), any other
// is taken as given, and a derived value is evaluated afresh only when a
// value it rests on differs from the default. Throws std::invalid_argument
// naming the caller's field for a vehicle that cannot fly.
Vehicle vehicle_of(const ascent::Vehicle& v);

} // namespace ascent::core
