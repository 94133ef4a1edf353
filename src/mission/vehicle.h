// The vehicle: masses, areas and engines of the core stage, its two boosters
// and the "Vantor" upper stage. Each value is held in the precision written
// here (X is extended); the phases' formulas use them as they stand, and a
// change of value or precision changes the report's digits.
#pragma once

#include "numeric/real.h"

namespace ascent::core {

// Stacks above the structural interfaces, at ignition
constexpr double m_upper_stack = 124081; // [kg] upper stage, spacecraft, fairing and interstage
constexpr double m_core = 1074288;       // [kg] core stage with its propellant
constexpr double m_boosters = 1458480;   // [kg] both boosters with their propellant
constexpr double Mp_ignition = 2223952;  // [kg] propellant of the core and both boosters
constexpr X d2_core = 70.677649L;        // [m^2] square of the core diameter
constexpr X dS_stack2 = 2.073L;          // [m^2] area added for stack 2
constexpr X d2_booster = 27.96611689L;   // [m^2] square of the booster diameter
constexpr X dS_booster = -0.038L;        // [m^2] area correction per booster

// Core stage. The booster phase computes with the exhaust velocity and the
// exit area in extended precision, the core stage phase with both rounded
// to double.
constexpr double Fvac_core = 9123657.696;      // [N] vacuum thrust of the core engines
constexpr X ve_core = 4419.86L;                // [m/s] exhaust velocity
constexpr X Ae_core = 16.6737132987910189989L; // [m^2] nozzle exit area of all core engines
// A thrust falling linearly to zero burns at half the initial mass flow, so
// the tail-off propellant lasts twice as long as at full flow.
constexpr double ve_core_twice = 2 * double(ve_core); // [m/s]
constexpr double m_core_inert = 115314;               // [kg] includes the tail-off propellant
constexpr double Mp_tail_off = 1236;                  // [kg]
constexpr double m_fairing = 9707;                    // [kg] payload fairing

// Boosters
constexpr X t_separation = 128.4L;            // [s] booster separation
constexpr X d2_booster_nozzle = 15.01407504L; // [m^2] square of a booster nozzle's exit diameter
constexpr X ve_booster = 2605.4L;             // [m/s] exhaust velocity
constexpr double Mp_booster = 632489;         // [kg] propellant of one booster

// Upper stage
constexpr double m_interstage = 4581;       // [kg] stays with the core stage
constexpr double F_ullage = 16012;          // [N] all ullage motors
constexpr double ve_ullage = 2873.3;        // [m/s]
constexpr double d2_ullage_nozzle = 0.0016; // [m^2] square of the 0.04 m exit diameter
// [kg] ullage flow over the 3.2 s before ignition and the 2.6 s build-up:
// 16012 * 5.8 / 2873.3 in extended precision.
constexpr X Mp_ullage = 32.321581456861448508L;
constexpr double F_main = 110093;                     // [N] main engine, vacuum
constexpr double ve_main = 4535.6;                    // [m/s] main engine exhaust velocity
constexpr double d2_main_nozzle = 4.60660369;         // [m^2] square of the 2.1463 m exit diameter
constexpr double t_build_up = 2.6;                    // [s] main engine thrust build-up
constexpr double Fdot_build_up = F_main / t_build_up; // [N/s]
constexpr double Mp_main = 15591;                     // [kg] mainstage propellant allotment
constexpr int m_dry = 3831;                           // [kg]
constexpr int m_unusable = 1089;                      // [kg] unusable propellant
constexpr int m_dry_unusable = m_dry + m_unusable;    // [kg]
constexpr double m_ullage_rcs = 71;                   // [kg] ullage and RCS propellant

// The orbit aimed at: its altitude, and the circular speed there, which
// ends the upper stage's burn.
constexpr double h_target = 200000;            // [m] average orbit altitude
constexpr double v_target = 7784.245749961075; // [m/s] sqrt(mu_earth / (R_earth + h_target))

} // namespace ascent::core
