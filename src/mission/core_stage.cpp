/*
 * Flies the core stage from the end of the booster phase to its separation. Every block rewrites
 * thrust, mass flow, mass or steering in the shared state m.fs and then steps it, so the blocks
 * depend on their order. The step left in fs.dt by the booster phase must arrive unchanged,
 * because the first flight_step uses it up.
 */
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

constexpr double t_jettison = 330; // [s]
constexpr double t_coast = 0.76;   // [s] cutoff to separation
constexpr double kexp_core = 2;

} // namespace

void core_stage_phase(Mission& m, X maxa_deg) {
    FlightState& fs = m.fs;
    const Vehicle& veh = m.vehicle;
    take_answer(m, maxa_prompt, m.maxa_deg, maxa_deg);
    m.has_maxa = true;
    fs.maxa = m.maxa_deg * pi_ext / 180;

    // Core stage alone
    fs.Sref = fs.stack_S[2];
    fs.Ae = veh.Ae_core;
    fs.Fvac = veh.Fvac_core;
    fs.mdot = -fs.Fvac / double(veh.ve_core);
    fs.m0 = fs.stack_m[3] + veh.m_core_inert;
    fs.turn_rate = 0.0;
    fs.Fdot = 0.0;
    fs.mddot = 0.0;

    // Realignment with the thrust profile's time grid
    flight_step(fs);

    // Guided flight to fairing jettison
    fs.mode = Steering::guided;
    fs.guid_init = true;
    fs.kexp = kexp_core;
    fs.tleft = t_jettison - fs.t;
    fs.dt = 1.0;
    run_for(fs);

    event_line(m, "fairing", "PLF Jettison!");
    fs.m0 = fs.m0 - veh.m_fairing;
    // The fairing is part of stack_m[3], from which fs.m0 was built, so both must lose it.
    fs.stack_m[3] = fs.stack_m[3] - veh.m_fairing;

    // Guided burn to depletion
    fs.tleft = -fs.Me / fs.mdot;
    fs.dt = 1.0;
    run_for(fs);

    // Linear thrust tail-off, holding the last guided angle
    fs.Me = veh.Mp_tail_off;
    // Tail-off propellant is counted in the inert mass; moving it from m0 to Me keeps the total
    // unchanged.
    fs.m0 = fs.m0 - veh.Mp_tail_off;
    // Thrust falling linearly to zero burns half as fast on average: 1000 kg at 4000 m/s and
    // 1,000,000 N last 8 s, not 4.
    fs.tleft = fs.Me * veh.ve_core_twice / veh.Fvac_core;
    fs.Fdot = -fs.Fvac / fs.tleft;
    fs.mddot = -fs.Fdot / double(veh.ve_core);
    fs.dt = 1.0;
    fs.mode = Steering::open_loop;
    fs.air_rel = false;
    run_for(fs);

    event_line(m, "core_cutoff", "Core", " Engine Cutoff!");
    fs.Ae = 0.0;
    fs.Fdot = 0.0;
    fs.mddot = 0.0;
    fs.dt = t_coast;
    flight_step(fs);

    TextChannel& Report = m.io->Report;
    write_text(Report, "Core");
    write_text(Report, " Separation! Vacuum and zero gravity delta-V = ");
    write_real(Report, fs.dV, 3, 1);
    write_text(Report, " m/s");
    end_line(Report);
    log_event(m, "core_sep");
    m.dV_sep = fs.dV;
}

} // namespace ascent::core
