#include <cmath>

#include "flight/flight_state.h"
#include "flight/run_drivers.h"
#include "flight/step.h"
#include "io/channel.h"
#include "mission/event_line.h"
#include "mission/mission.h"
#include "mission/phases.h"
#include "mission/vehicle.h"

namespace ascent::core {

namespace {

constexpr double t_coast = 0.2; // [s] core separation to ullage
constexpr double kexp_upper = 1;
constexpr double t_final_coast = 2.9; // [s]

// The upper stack alone after core separation, coasting one short step.
void coast_after_core(Mission& m) {
    FlightState& fs = m.fs;
    fs.Sref = fs.stack_S[3];
    fs.Ae = 0.0;
    fs.Me = 0.0;
    fs.stack_m[3] = fs.stack_m[3] - m.vehicle.m_interstage;
    fs.m0 = fs.stack_m[3];
    fs.turn_rate = 0.0;
    fs.Fdot = 0.0;
    fs.mddot = 0.0;
    fs.dt = t_coast;
    fs.mode = Steering::open_loop;
    fs.air_rel = false;
    flight_step(fs);
}

// The ullage motors settle the propellant, the thrust keeping the angle the
// core's guidance last set.
void ullage_burn(Mission& m) {
    FlightState& fs = m.fs;
    const Vehicle& veh = m.vehicle;
    fs.Ae = 4 * pi_ext * veh.d2_ullage_nozzle * 0.25;
    fs.Me = fs.Me + veh.Mp_ullage;
    fs.m0 = fs.m0 - veh.Mp_ullage;
    fs.Fvac = veh.F_ullage;
    fs.mdot = -fs.Fvac / veh.ve_ullage;
    fs.tleft = t_ullage;
    fs.dt = 1.0;
    run_for(fs);
}

// Ignition and the main engine's thrust build-up; the ullage motors go on
// burning.
void ignition(Mission& m) {
    FlightState& fs = m.fs;
    const Vehicle& veh = m.vehicle;
    event_line(m, "ignition", upper_stage_name, " Ignition!");
    fs.Ae = fs.Ae + 1 * pi_ext * veh.d2_main_nozzle * 0.25;
    fs.Me = fs.Me + veh.Mp_main;
    fs.m0 = fs.m0 - veh.Mp_main;
    fs.Fdot = veh.Fdot_build_up;
    fs.mddot = -fs.Fdot / veh.ve_main;
    fs.tleft = veh.t_build_up;
    fs.dt = 1.0;
    run_for(fs);
}

// Mainstage, the main engine alone, first to a whole second of t.
void mainstage(Mission& m) {
    FlightState& fs = m.fs;
    const Vehicle& veh = m.vehicle;
    event_line(m, "mainstage", upper_stage_name, " Mainstage!");
    fs.Fdot = 0.0;
    fs.mddot = 0.0;
    fs.Ae = 1 * pi_ext * veh.d2_main_nozzle * 0.25;
    fs.Fvac = veh.F_main;
    fs.mdot = -fs.Fvac / veh.ve_main;
    fs.dt = 1 - (fs.t - std::trunc(X(fs.t)));
    flight_step(fs);
}

// Guided mainstage until the target speed is passed.
void guided_mainstage(FlightState& fs, const Vehicle& veh) {
    fs.mode = Steering::guided;
    fs.guid_init = true;
    fs.kexp = kexp_upper;
    fs.dt = 1.0;
    do {
        flight_step(fs);
    } while (!(fs.vi > veh.v_target));
}

// Step back, then the step the rocket equation sizes to the missing speed.
void cutoff_step(FlightState& fs, const Vehicle& veh) {
    fs.dt = -fs.dt;
    flight_step(fs);
    const R dv = veh.v_target - fs.vi;
    fs.dt = -(fs.Me + fs.m0) / (1 / (std::exp(dv / veh.ve_main) - 1) + 1) / fs.mdot;
    flight_step(fs);
}

// Engine cutoff, then the coast to separation without aerodynamics.
void cutoff_and_coast(Mission& m) {
    FlightState& fs = m.fs;
    m.cutoff = {fs.h0, fs.vh, fs.vv, fs.vi, fs.sma, fs.ecc};
    event_line(m, "cutoff", upper_stage_name, " Engine Cutoff!");
    fs.mode = Steering::coast;
    fs.Ae = 0.0;
    fs.Fvac = 0.0;
    fs.mdot = 0.0;
    fs.dt = 1.0;
    fs.tleft = t_final_coast;
    run_for(fs);
}

// Separation from the spacecraft, with the delta-V the stage gave.
R separation(Mission& m) {
    const FlightState& fs = m.fs;
    event_line(m, "separation", upper_stage_name, " Separation!");
    const R dV_stage = fs.dV - m.dV_sep;
    TextChannel& Report = m.io->Report;
    write_text(Report, "Vacuum and zero gravity delta-V = ");
    write_real(Report, dV_stage, 3, 1);
    write_text(Report, " m/s");
    end_line(Report);
    m.dV_sep = fs.dV;
    return dV_stage;
}

} // namespace

void upper_stage_phase(Mission& m) {
    coast_after_core(m);
    ullage_burn(m);
    ignition(m);
    mainstage(m);
    guided_mainstage(m.fs, m.vehicle);
    cutoff_step(m.fs, m.vehicle);
    cutoff_and_coast(m);
    const R dV_stage = separation(m);
    mission_summary(m, dV_stage);
}

} // namespace ascent::core
