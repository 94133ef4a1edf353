/*
 * Turns a caller's vehicle description into the record the flight computes with, or refuses it
 * with std::invalid_argument. vehicle_of runs held inside guarded; held first validates every
 * field, then copies them into a record that starts out as the default vehicle. A field equal to
 * the caller's default takes the held constant, and most derived values are recomputed only if an
 * input changed, so an unchanged vehicle keeps its exact bits. A new field needs its check in
 * validate, its copy in held and an entry in the conditions of the values derived from it.
 */
#include "mission/vehicle.h"

#include "ascent/ascent.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

// Quiet tests: a caller's NaN must be refused, not trap under the caller's
// floating-point settings.
bool finite(double x) { return std::isfinite(x); }
// The finiteness test comes first because an ordered comparison with a NaN raises the
// invalid-operation exception; the short circuit keeps x > 0 from seeing one.
bool positive(double x) { return std::isfinite(x) && x > 0; }

// The field name is the caller's own, so a message reads like "vehicle core_diameter_m: must be a
// positive number, not 0".
[[noreturn]] void refuse(const char* field, const std::string& why) {
    throw std::invalid_argument(std::string("vehicle ") + field + ": " + why);
}

// A value as a user would write it: the fewest digits that read back as
// the same double ("-1e-09", not C's fixed "-0.000000").
std::string shown(double x) {
    // Seventeen digits with sign, point and a three-digit exponent take 24 characters, so the
    // buffer has room to spare.
    char text[32];
    // Seventeen significant digits are enough for any double to read back exactly, so the loop
    // ends with a faithful text. For 0.25, one digit gives "0.2", which reads back differently,
    // and two give "0.25".
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        // Infinities and NaNs stop at the first pass: more digits would not change their text, and
        // a NaN never equals itself.
        if (!std::isfinite(x) || std::strtod(text, nullptr) == x) break;
    }
    return text;
}

void check_finite(double x, const char* field) {
    if (!finite(x)) refuse(field, "must be a finite number, not " + shown(x));
}

// Finiteness is checked first, so a NaN or infinity gets its own message and the second test is
// left with zero and negative values.
void check_positive(double x, const char* field) {
    check_finite(x, field);
    if (!positive(x)) refuse(field, "must be a positive number, not " + shown(x));
}

// Zero is allowed, so a vehicle may go without a fairing or an interstage, for example.
void check_mass(double x, const char* field) {
    check_finite(x, field);
    if (x < 0) refuse(field, "a mass must be zero or more, not " + shown(x));
}

// Each stage must hold at least what it burns and carries: a propellant
// larger than its stack leaves a negative structure.
void validate(const ascent::Vehicle& v) {
    // Single values are checked before any are compared with each other, so the relations further
    // down work on finite numbers. The first failing check throws, so one field is reported at a
    // time.
    check_mass(v.upper_stack_mass_kg, "upper_stack_mass_kg");
    check_mass(v.core_mass_kg, "core_mass_kg");
    check_mass(v.boosters_mass_kg, "boosters_mass_kg");
    check_positive(v.core_diameter_m, "core_diameter_m");
    // Area corrections may be negative, as the default booster correction of -0.038 is, so only
    // finiteness is required.
    check_finite(v.stack2_area_correction_m2, "stack2_area_correction_m2");
    check_positive(v.booster_diameter_m, "booster_diameter_m");
    check_finite(v.booster_area_correction_m2, "booster_area_correction_m2");
    check_positive(v.core_vacuum_thrust_N, "core_vacuum_thrust_N");
    check_positive(v.core_exhaust_velocity_m_s, "core_exhaust_velocity_m_s");
    check_positive(v.core_nozzle_exit_area_m2, "core_nozzle_exit_area_m2");
    check_mass(v.core_inert_mass_kg, "core_inert_mass_kg");
    check_mass(v.core_tail_off_propellant_kg, "core_tail_off_propellant_kg");
    check_mass(v.fairing_mass_kg, "fairing_mass_kg");
    check_mass(v.booster_propellant_kg, "booster_propellant_kg");
    check_positive(v.booster_exhaust_velocity_m_s, "booster_exhaust_velocity_m_s");
    check_positive(v.booster_nozzle_exit_diameter_m, "booster_nozzle_exit_diameter_m");
    check_positive(v.booster_separation_time_s, "booster_separation_time_s");
    check_mass(v.interstage_mass_kg, "interstage_mass_kg");
    check_positive(v.main_thrust_N, "main_thrust_N");
    check_positive(v.main_exhaust_velocity_m_s, "main_exhaust_velocity_m_s");
    check_positive(v.main_nozzle_exit_diameter_m, "main_nozzle_exit_diameter_m");
    check_positive(v.main_build_up_time_s, "main_build_up_time_s");
    check_mass(v.main_propellant_kg, "main_propellant_kg");
    check_mass(v.dry_mass_kg, "dry_mass_kg");
    check_mass(v.unusable_propellant_kg, "unusable_propellant_kg");
    check_mass(v.ullage_rcs_propellant_kg, "ullage_rcs_propellant_kg");
    check_positive(v.ullage_thrust_N, "ullage_thrust_N");
    check_positive(v.ullage_exhaust_velocity_m_s, "ullage_exhaust_velocity_m_s");
    check_positive(v.ullage_nozzle_exit_diameter_m, "ullage_nozzle_exit_diameter_m");
    check_positive(v.target_altitude_m, "target_altitude_m");
    check_positive(v.drag_coefficient_scale, "drag_coefficient_scale");
    check_positive(v.air_density_scale, "air_density_scale");
    check_positive(v.booster_thrust_scale, "booster_thrust_scale");

    // Equality passes here and in the relations below; only a part larger than its whole is
    // refused.
    if (v.core_inert_mass_kg > v.core_mass_kg) refuse("core_inert_mass_kg", "larger than core_mass_kg");
    if (v.core_tail_off_propellant_kg > v.core_inert_mass_kg)
        refuse("core_tail_off_propellant_kg", "larger than core_inert_mass_kg, which includes it");
    // The propellant is per booster but the mass covers both, hence the half: 632489 kg is
    // compared with 1458480 / 2 = 729240 kg.
    if (v.booster_propellant_kg > v.boosters_mass_kg / 2)
        refuse("booster_propellant_kg", "two boosters' propellant is larger than boosters_mass_kg");
    // What the upper stack carries besides the spacecraft, the ullage
    // propellant burnt before ignition set aside.
    const double carried = v.main_propellant_kg + v.dry_mass_kg + v.unusable_propellant_kg +
                           v.ullage_rcs_propellant_kg + v.fairing_mass_kg + v.interstage_mass_kg;
    // With the default masses carried is 34870 kg of 124081 kg, which leaves 89211 kg for the
    // spacecraft and the ullage propellant burnt before ignition.
    if (carried > v.upper_stack_mass_kg)
        refuse("main_propellant_kg", "with the upper stage's other masses, the fairing and the interstage it is "
                                     "larger than upper_stack_mass_kg");
}

// A value the flight holds extended: the caller's default stands for the
// extended value it was rounded from.
X extended(double given, double given_default, X held_default) {
    // Widening a double does not restore digits lost in rounding: X(128.4) differs from 128.4L.
    // Matching the default therefore returns the held constant, while 130 would simply become
    // X(130).
    return given == given_default ? held_default : X(given);
}

// A square of a diameter, held as the flight holds it.
X squared(double d, double d_default, X held_default) { return d == d_default ? held_default : X(d) * X(d); }

} // namespace

namespace {

Vehicle held(const ascent::Vehicle& v) {
    validate(v);
    const ascent::Vehicle o{};
    const Vehicle h{};
    // Starting from the default record matters for the derived values: each one whose condition
    // below is false keeps the constant already in c.
    Vehicle c{};
    c.m_upper_stack = v.upper_stack_mass_kg;
    c.m_core = v.core_mass_kg;
    c.m_boosters = v.boosters_mass_kg;
    c.d2_core = squared(v.core_diameter_m, o.core_diameter_m, h.d2_core);
    c.dS_stack2 = extended(v.stack2_area_correction_m2, o.stack2_area_correction_m2, h.dS_stack2);
    c.d2_booster = squared(v.booster_diameter_m, o.booster_diameter_m, h.d2_booster);
    c.dS_booster = extended(v.booster_area_correction_m2, o.booster_area_correction_m2, h.dS_booster);

    // Fields held as double need no comparison with the default, since the caller's value is
    // already in the precision the flight uses.
    c.Fvac_core = v.core_vacuum_thrust_N;
    c.ve_core = extended(v.core_exhaust_velocity_m_s, o.core_exhaust_velocity_m_s, h.ve_core);
    c.Ae_core = extended(v.core_nozzle_exit_area_m2, o.core_nozzle_exit_area_m2, h.Ae_core);
    c.m_core_inert = v.core_inert_mass_kg;
    c.Mp_tail_off = v.core_tail_off_propellant_kg;
    c.m_fairing = v.fairing_mass_kg;

    c.t_separation = extended(v.booster_separation_time_s, o.booster_separation_time_s, h.t_separation);
    c.d2_booster_nozzle =
        squared(v.booster_nozzle_exit_diameter_m, o.booster_nozzle_exit_diameter_m, h.d2_booster_nozzle);
    c.ve_booster = extended(v.booster_exhaust_velocity_m_s, o.booster_exhaust_velocity_m_s, h.ve_booster);
    c.Mp_booster = v.booster_propellant_kg;

    c.m_interstage = v.interstage_mass_kg;
    c.F_ullage = v.ullage_thrust_N;
    c.ve_ullage = v.ullage_exhaust_velocity_m_s;
    // The square is formed in extended precision and rounded once to the double the flight holds;
    // a default passes through X and back unchanged.
    c.d2_ullage_nozzle =
        double(squared(v.ullage_nozzle_exit_diameter_m, o.ullage_nozzle_exit_diameter_m, h.d2_ullage_nozzle));
    c.F_main = v.main_thrust_N;
    c.ve_main = v.main_exhaust_velocity_m_s;
    c.d2_main_nozzle = double(squared(v.main_nozzle_exit_diameter_m, o.main_nozzle_exit_diameter_m, h.d2_main_nozzle));
    c.t_build_up = v.main_build_up_time_s;
    c.Mp_main = v.main_propellant_kg;
    c.m_dry = v.dry_mass_kg;
    c.m_unusable = v.unusable_propellant_kg;
    c.m_ullage_rcs = v.ullage_rcs_propellant_kg;
    c.h_target = v.target_altitude_m;

    c.cd_scale = v.drag_coefficient_scale;
    c.rho_scale = v.air_density_scale;
    c.F_booster_scale = v.booster_thrust_scale;

    // Derived values, afresh only where a value they rest on changed: the
    // default's are the constants folded at compile time.
    if (c.m_core != h.m_core || c.m_core_inert != h.m_core_inert || c.Mp_booster != h.Mp_booster)
        c.Mp_ignition = double(X(c.m_core) - X(c.m_core_inert) + 2 * X(c.Mp_booster));
    // ve_core is rounded to double before doubling, because the core stage phase works with the
    // rounded velocity.
    if (c.ve_core != h.ve_core) c.ve_core_twice = 2 * double(c.ve_core);
    if (c.F_main != h.F_main || c.t_build_up != h.t_build_up) c.Fdot_build_up = c.F_main / c.t_build_up;
    // The build-up time counts here because the ullage motors keep burning until the main engine
    // reaches full thrust. Raising it from 2.6 s to 3.8 s gives 16012 * 7 / 2873.3, about 39.01 kg
    // instead of 32.32 kg. The same change also alters Fdot_build_up above.
    if (c.F_ullage != h.F_ullage || c.ve_ullage != h.ve_ullage || c.t_build_up != h.t_build_up)
        c.Mp_ullage = X(c.F_ullage) * (X(t_ullage) + X(c.t_build_up)) / X(c.ve_ullage);
    // A sum of whole numbers is exact, so it needs no test against the default: 3831 + 1089 gives
    // 4920 either way.
    c.m_dry_unusable = c.m_dry + c.m_unusable;
    // Circular orbit speed, evaluated in extended precision and then rounded. A higher target
    // lowers it, and with it the speed at which the guided burn ends.
    if (c.h_target != h.h_target) c.v_target = double(std::sqrt(mu_earth / (R_earth + X(c.h_target))));
    return c;
}

} // namespace

// Under a flight's floating-point settings, so that a derived value is the
// same whatever the caller's rounding, precision or traps.
Vehicle vehicle_of(const ascent::Vehicle& v) {
    Vehicle c;
    // Finite inputs can still overflow when combined: a nozzle diameter of 1e200 m squares to
    // 1e400, beyond a double. A nonzero code from guarded becomes the same exception type as a
    // refused field, though without a field name, and c is not returned.
    if (guarded([&] { c = held(v); }).code) throw std::invalid_argument("vehicle: a value beyond the range of numbers");
    return c;
}

} // namespace ascent::core
