// The vehicle as a session flies it. The default record holds, bit for
// bit, the values the report was reviewed with (some extended, some
// derived and folded at compile time); a changed vehicle moves the flight
// the way physics says, and one that cannot fly is refused before anything
// is written.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "ascent/ascent.h"
#include "atmosphere/atmosphere.h"
#include "e2e/run_program.h"
#include "flight/flight_state.h"
#include "mission/vehicle.h"

namespace ascent::core {

namespace {

bool same_bits(X a, X b) { return std::memcmp(&a, &b, 10) == 0; }
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// The values of the vehicle the report was reviewed with, as literals: the
// core's record of the caller's default vehicle must hold them exactly.
TEST(Vehicle, DefaultRecordIsTheReviewedVehicleBitForBit) {
    const Vehicle v = vehicle_of(ascent::Vehicle{});
    const struct {
        const char* name;
        X held, reviewed;
    } extended[] = {
        {"d2_core", v.d2_core, 70.677649L},         {"dS_stack2", v.dS_stack2, 2.073L},
        {"d2_booster", v.d2_booster, 27.96611689L}, {"dS_booster", v.dS_booster, -0.038L},
        {"ve_core", v.ve_core, 4419.86L},           {"Ae_core", v.Ae_core, 16.6737132987910189989L},
        {"t_separation", v.t_separation, 128.4L},   {"d2_booster_nozzle", v.d2_booster_nozzle, 15.01407504L},
        {"ve_booster", v.ve_booster, 2605.4L},      {"Mp_ullage", v.Mp_ullage, 32.321581456861448508L},
    };
    for (const auto& c : extended) EXPECT_TRUE(same_bits(c.held, c.reviewed)) << c.name;
    const struct {
        const char* name;
        double held, reviewed;
    } doubles[] = {
        {"m_upper_stack", v.m_upper_stack, 124081},
        {"m_core", v.m_core, 1074288},
        {"m_boosters", v.m_boosters, 1458480},
        {"Mp_ignition", v.Mp_ignition, 2223952},
        {"Fvac_core", v.Fvac_core, 9123657.696},
        {"ve_core_twice", v.ve_core_twice, 8839.72},
        {"m_core_inert", v.m_core_inert, 115314},
        {"Mp_tail_off", v.Mp_tail_off, 1236},
        {"m_fairing", v.m_fairing, 9707},
        {"Mp_booster", v.Mp_booster, 632489},
        {"m_interstage", v.m_interstage, 4581},
        {"F_ullage", v.F_ullage, 16012},
        {"ve_ullage", v.ve_ullage, 2873.3},
        {"d2_ullage_nozzle", v.d2_ullage_nozzle, 0.0016},
        {"F_main", v.F_main, 110093},
        {"ve_main", v.ve_main, 4535.6},
        {"d2_main_nozzle", v.d2_main_nozzle, 4.60660369},
        {"t_build_up", v.t_build_up, 2.6},
        {"Fdot_build_up", v.Fdot_build_up, 42343.46153846154},
        {"Mp_main", v.Mp_main, 15591},
        {"m_ullage_rcs", v.m_ullage_rcs, 71},
        {"h_target", v.h_target, 200000},
        {"v_target", v.v_target, 7784.245749961075},
        {"cd_scale", v.cd_scale, 1},
        {"rho_scale", v.rho_scale, 1},
        {"F_booster_scale", v.F_booster_scale, 1},
    };
    for (const auto& c : doubles) EXPECT_TRUE(same_bits(c.held, c.reviewed)) << c.name;
    EXPECT_EQ(v.m_dry, 3831);
    EXPECT_EQ(v.m_unusable, 1089);
    EXPECT_EQ(v.m_dry_unusable, 4920);
    // The caller's doubles are the extended values rounded.
    const ascent::Vehicle o;
    EXPECT_EQ(o.core_exhaust_velocity_m_s, double(4419.86L));
    EXPECT_EQ(o.core_nozzle_exit_area_m2, double(16.6737132987910189989L));
}

// Derived values follow a changed field, and only the fields they rest on.
TEST(Vehicle, DerivedValuesFollowTheFieldsTheyRestOn) {
    ascent::Vehicle o;
    o.main_thrust_N = 2 * 110093;
    o.booster_propellant_kg = 600000;
    o.core_exhaust_velocity_m_s = 4500;
    o.target_altitude_m = 300000;
    o.booster_nozzle_exit_diameter_m = 4;
    const Vehicle v = vehicle_of(o);
    EXPECT_EQ(v.Fdot_build_up, 2 * 110093 / 2.6);
    EXPECT_EQ(v.Mp_ignition, 1074288 - 115314 + 2 * 600000.0);
    EXPECT_EQ(v.ve_core_twice, 9000);
    EXPECT_EQ(v.v_target, double(std::sqrt(mu_earth / (R_earth + 300000))));
    EXPECT_TRUE(same_bits(v.d2_booster_nozzle, 16.0L));
    EXPECT_TRUE(same_bits(v.Mp_ullage, 32.321581456861448508L)); // rests on none of them
}

// A changed vehicle's derived values are the same whatever the caller's
// rounding.
TEST(Vehicle, DerivedValuesIgnoreTheCallersRounding) {
    ascent::Vehicle o;
    o.ullage_thrust_N = 17000;
    o.main_build_up_time_s = 2.7;
    o.target_altitude_m = 250000;
    const Vehicle nearest = vehicle_of(o);
    std::fesetround(FE_UPWARD);
    const Vehicle upward = vehicle_of(o);
    std::fesetround(FE_TONEAREST);
    EXPECT_TRUE(same_bits(upward.Mp_ullage, nearest.Mp_ullage));
    EXPECT_TRUE(same_bits(upward.Fdot_build_up, nearest.Fdot_build_up));
    EXPECT_TRUE(same_bits(upward.v_target, nearest.v_target));
}

// The circular speed at the default target, evaluated at run time, is the
// constant the default keeps.
TEST(Vehicle, TargetSpeedIsTheCircularSpeedAtTheTargetAltitude) {
    EXPECT_EQ(Vehicle{}.v_target, double(std::sqrt(mu_earth / (R_earth + X(Vehicle{}.h_target)))));
}

} // namespace ascent::core

namespace {

namespace fs = std::filesystem;

ascent::Profile shipped() { return ascent::Profile::file(e2e::source_path("data/s1.dat")); }

ascent::FlightResult fly_vehicle(const ascent::Vehicle& v) {
    ascent::FlightResult f = ascent::fly(6, 19.7113, shipped(), v);
    EXPECT_EQ(f.outcome, ascent::Outcome::completed);
    return f;
}

// A vehicle that cannot fly names its field, and the session refuses it
// before it opens its report.
TEST(Vehicle, AVehicleThatCannotFlyIsRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* field;
        std::function<void(ascent::Vehicle&)> change;
    } cases[] = {
        {"core_mass_kg", [](ascent::Vehicle& v) { v.core_mass_kg = -1; }},
        {"fairing_mass_kg", [](ascent::Vehicle& v) { v.fairing_mass_kg = NAN; }},
        {"dry_mass_kg", [](ascent::Vehicle& v) { v.dry_mass_kg = -5; }},
        {"core_exhaust_velocity_m_s", [](ascent::Vehicle& v) { v.core_exhaust_velocity_m_s = 0; }},
        {"main_exhaust_velocity_m_s", [](ascent::Vehicle& v) { v.main_exhaust_velocity_m_s = -4535.6; }},
        {"booster_thrust_scale", [](ascent::Vehicle& v) { v.booster_thrust_scale = 0; }},
        {"air_density_scale", [](ascent::Vehicle& v) { v.air_density_scale = -1; }},
        {"drag_coefficient_scale", [](ascent::Vehicle& v) { v.drag_coefficient_scale = INFINITY; }},
        {"main_propellant_kg", [](ascent::Vehicle& v) { v.main_propellant_kg = 110000; }},
        {"booster_propellant_kg", [](ascent::Vehicle& v) { v.booster_propellant_kg = 730000; }},
        {"core_inert_mass_kg", [](ascent::Vehicle& v) { v.core_inert_mass_kg = 2e6; }},
        {"core_tail_off_propellant_kg", [](ascent::Vehicle& v) { v.core_tail_off_propellant_kg = 200000; }},
    };
    char tmpl[] = "/tmp/ascent-vehicle-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    for (const auto& c : cases) {
        ascent::SessionOptions o;
        o.profile = shipped();
        o.report = ascent::ReportTo::file;
        o.report_path = (dir / "report.txt").string();
        o.files = ascent::FilesTo::folder;
        o.folder = dir.string();
        c.change(o.vehicle);
        try {
            ascent::Session s(o);
            ADD_FAILURE() << c.field << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(dir)) << c.field;
        ascent::FlightResult f;
        EXPECT_THROW(ascent::fly(6, 20, o, f), std::invalid_argument) << c.field;
    }
    fs::remove_all(dir);
}

// What-ifs whose direction is physics: a lighter core stage or a better
// upper-stage engine leaves more mass for the spacecraft; denser air
// raises the largest dynamic pressure. Same turn time and angle.
TEST(Vehicle, WhatIfsMoveTheFlightAsPhysicsSays) {
    const ascent::FlightResult base = fly_vehicle({});
    const double sc_m = base.summary->sc_m_kg.value;
    ascent::Vehicle lighter_core;
    lighter_core.core_mass_kg -= 2000;
    lighter_core.core_inert_mass_kg -= 2000;
    ascent::Vehicle better_engine;
    better_engine.main_exhaust_velocity_m_s += 30;
    for (const auto& [name, v] : {std::pair{"lighter core", lighter_core}, std::pair{"better engine", better_engine}})
        EXPECT_GT(fly_vehicle(v).summary->sc_m_kg.value, sc_m) << name;

    // In the booster phase, flown open loop along the same profile: more
    // drag leaves less speed at separation; stronger boosters lift off
    // sooner (the thrust reaches the weight earlier).
    const auto at = [](const ascent::FlightResult& f, const char* name) {
        for (const ascent::Event& e : f.events)
            if (e.name == name) return f.telemetry.at(e.row);
        ADD_FAILURE() << "no " << name;
        return ascent::TelemetryRow{};
    };
    ascent::Vehicle draggier;
    draggier.drag_coefficient_scale = 1.2;
    EXPECT_LT(at(fly_vehicle(draggier), "booster_sep").inertial_speed_m_s, at(base, "booster_sep").inertial_speed_m_s);
    ascent::Vehicle stronger;
    stronger.booster_thrust_scale = 1.05;
    EXPECT_LT(at(fly_vehicle(stronger), "liftoff").time_s, at(base, "liftoff").time_s);

    ascent::Vehicle denser;
    denser.air_density_scale = 1.1;
    EXPECT_GT(fly_vehicle(denser).summary->max_q_pa.value, base.summary->max_q_pa.value);
    // A scale of exactly 1, or a field set to its own default, flies the
    // default's bytes.
    ascent::Vehicle same;
    same.air_density_scale = 1.0;
    same.core_nozzle_exit_area_m2 = ascent::Vehicle{}.core_nozzle_exit_area_m2;
    EXPECT_EQ(fly_vehicle(same).report, base.report);
}

// The orbit at cutoff is the summary's orbit: its perigee and apogee
// altitudes, printed as the summary prints them, are the summary's.
TEST(Vehicle, OrbitAtCutoffAgreesWithTheSummary) {
    for (const double maxa : {19.7113, 20.0, 15.0}) {
        const ascent::FlightResult f = ascent::fly(6, maxa, shipped());
        ASSERT_EQ(f.outcome, ascent::Outcome::completed);
        ASSERT_TRUE(f.orbit);
        const ascent::Orbit& o = *f.orbit;
        const auto printed = [](double km, const std::string& like) {
            const size_t dot = like.find('.');
            const int decimals = dot == std::string::npos ? 0 : int(like.size() - dot - 1);
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", decimals, km);
            return std::string(text);
        };
        EXPECT_EQ(printed((o.perigee_radius_m - o.earth_radius_m) / 1000, f.summary->perigee_km.text),
                  f.summary->perigee_km.text);
        EXPECT_EQ(printed((o.apogee_radius_m - o.earth_radius_m) / 1000, f.summary->apogee_km.text),
                  f.summary->apogee_km.text);
        // The orbit's own relations: vis-viva and Kepler's third law.
        const double mu = 398600500000000.0;
        EXPECT_NEAR(o.inertial_speed_m_s * o.inertial_speed_m_s, mu * (2 / o.radius_m - 1 / o.semi_major_axis_m),
                    1e-6 * mu / o.radius_m);
        EXPECT_NEAR(o.period_s, 2 * M_PI * std::sqrt(std::pow(o.semi_major_axis_m, 3) / mu), 1e-6 * o.period_s);
        EXPECT_NEAR(o.perigee_radius_m + o.apogee_radius_m, 2 * o.semi_major_axis_m, 1e-3);
        EXPECT_LT(std::abs(o.flight_path_angle_deg), 5);
    }
    EXPECT_FALSE(ascent::fly(0.5, 20, shipped()).orbit);
}

} // namespace
