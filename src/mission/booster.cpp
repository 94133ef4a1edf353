#include <cmath>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "flight/run_drivers.h"
#include "flight/step.h"
#include "io/channel.h"
#include "mission/event_line.h"
#include "mission/flight_output.h"
#include "mission/mission.h"
#include "mission/phases.h"
#include "mission/vehicle.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

constexpr X latitude = 28.45L;        // [deg] launch site
constexpr X sidereal_day = 86164.09L; // [s]
constexpr double h_rise = 110;        // [m] height of the vertical rise
constexpr double refine = 10;         // step divisor of the homing
constexpr X kick_rate = 0.7L;         // [deg/s]

// State of one call of booster_phase.
struct Booster {
    Mission& m;
    FlightState& fs;
    const ProfileSource& profile;
    size_t next = 0;                // record of an in-memory profile read next
    R T_cur, F_cur, T_prev, F_prev; // [s], [N] of one booster
    R Mp_used;                      // [kg] burnt by one booster
    R P0Ae;                         // [N] thrust loss at sea-level pressure
};

// The vehicle standing on the pad, pointing straight up.
void pad_line(Mission& m, X t, X a) {
    const FlightState& fs = m.fs;
    write_telemetry(m, {.t = t,
                        .a = a,
                        .vi = fs.vrot,
                        .h0 = fs.h0,
                        .r0 = fs.r0,
                        .alpha = 90,
                        .beta = 0,
                        .theta = 90,
                        .q = 0,
                        .m = fs.m0 + fs.Me});
}

void read_record(Booster& b) {
    R &T_cur = b.T_cur, &F_cur = b.F_cur;
    if (b.profile.path) {
        TextChannel& Profile = b.m.io->Profile;
        T_cur = read_real(Profile);
        F_cur = read_real(Profile) * b.m.vehicle.F_booster_scale;
        skip_line(Profile);
        return;
    }
    // Records in memory end as a file of whole lines does: the next number
    // is missing.
    if (b.next >= b.profile.n) run_error_at(106, (uintptr_t)__builtin_return_address(0));
    T_cur = b.profile.records[b.next].t;
    F_cur = b.profile.records[b.next].F * b.m.vehicle.F_booster_scale;
    ++b.next;
}

void read_thrust_line(Booster& b) {
    FlightState& fs = b.fs;
    const Vehicle& veh = b.m.vehicle;
    R &T_cur = b.T_cur, &F_cur = b.F_cur, &T_prev = b.T_prev, &F_prev = b.F_prev, &Mp_used = b.Mp_used;
    T_prev = T_cur;
    F_prev = F_cur;
    read_record(b);
    fs.dt = T_cur - T_prev;
    if (fs.dt > 1.0) event_line(b.m, "long_increment", "Error! Booster time increments must be at most 1 second");
    fs.Fdot = (F_cur - F_prev) * 2 / fs.dt;
    fs.mddot = -fs.Fdot / veh.ve_booster;
    Mp_used = Mp_used + (F_cur + F_prev) * 0.5 * fs.dt / veh.ve_booster;
}

void run_table(Booster& b) {
    FlightState& fs = b.fs;
    read_thrust_line(b);
    fs.tleft = fs.tleft - fs.dt;
    while (fs.tleft > 0.0) {
        flight_step(fs);
        read_thrust_line(b);
        fs.tleft = fs.tleft - fs.dt;
    }
    const R interval = fs.dt;
    fs.dt = fs.dt + fs.tleft;
    flight_step(fs);
    fs.dt = interval - fs.dt;
}

void load_vehicle(Booster& b) {
    FlightState& fs = b.fs;
    const Vehicle& veh = b.m.vehicle;
    fs.n_stacks = 3;
    fs.stack_m[3] = veh.m_upper_stack;
    fs.stack_m[2] = fs.stack_m[3] + veh.m_core;
    fs.stack_m[1] = fs.stack_m[2] + veh.m_boosters;
    b.m.m_lift = fs.stack_m[1];
    fs.stack_S[3] = pi_ext * veh.d2_core * 0.25;
    fs.stack_S[2] = pi_ext * veh.d2_core * 0.25 + veh.dS_stack2;
    fs.stack_S[1] = (pi_ext * veh.d2_booster * 0.25 + veh.dS_booster) * 2 + fs.stack_S[2];
    for (int i = 1; i <= fs.n_stacks; ++i) {
        fs.F_max[i] = gL * fs.stack_m[i];
        fs.t_F_max[i] = 0.0;
    }
    fs.Sref = fs.stack_S[1];
    fs.cd_scale = veh.cd_scale;
    fs.rho_scale = veh.rho_scale;
    fs.Ae = pi_ext * 2 * veh.d2_booster_nozzle * 0.25 + veh.Ae_core;
    b.P0Ae = fs.Ae * P_sea;
    fs.Me = veh.Mp_ignition;
    fs.m0 = fs.stack_m[1] - fs.Me;
    fs.t = 0.0;
    fs.vrot = std::cos(pi_ext * latitude / 180) * 2 * pi_ext * R_earth / sidereal_day;
    fs.vh = fs.vrot;
    fs.h0 = 0.0;
    fs.vv = 0.0;
    fs.r0 = 0.0;
    fs.turn = 0.0;
    fs.mddot = 0.0;
    fs.Fdot = 0.0;
    fs.dV = 0.0;
    fs.Fvac = veh.Fvac_core;
    fs.mdot = -fs.Fvac / veh.ve_core;
}

// Thrust equals weight at the positive root of the net upward force,
// which is quadratic in time while the boosters ramp up linearly.
void lift_off(Booster& b) {
    FlightState& fs = b.fs;
    const Vehicle& veh = b.m.vehicle;
    R &T_cur = b.T_cur, &F_cur = b.F_cur, &Mp_used = b.Mp_used, &P0Ae = b.P0Ae;
    read_record(b);
    fs.dt = T_cur;
    fs.Fdot = F_cur * 2 / fs.dt;
    fs.mddot = -fs.Fdot / veh.ve_booster;
    Mp_used = F_cur * 0.5 * fs.dt / veh.ve_booster;
    const R A = -gL * fs.mddot * 0.5;
    const R B = -gL * fs.mdot + fs.Fdot;
    const R C = (fs.Fvac - P0Ae) - (fs.m0 + fs.Me) * gL;
    fs.t = (-B + std::sqrt(B * B - A * 4 * C)) / (A * 2);
    fs.Me = fs.t * fs.t * fs.mddot * 0.5 + (fs.mdot * fs.t + fs.Me);
    fs.Fvac = fs.Fdot * fs.t + fs.Fvac;
    fs.mdot = fs.mddot * fs.t + fs.mdot;
    pad_line(b.m, fs.t, (fs.Fvac - P0Ae) / (fs.m0 + fs.Me));
    log_event(b.m, "liftoff");
}

void vertical_rise(Booster& b) {
    FlightState& fs = b.fs;
    do {
        read_thrust_line(b);
        flight_step(fs);
    } while (!(fs.h0 > h_rise));
    fs.dt = -fs.dt;
    flight_step(fs);
    fs.tleft = -fs.dt;
    fs.dt = -fs.dt / refine;
    fs.h_stop = h_rise;
    run_to_altitude(fs);
    fs.dt = -fs.dt / refine;
    run_to_altitude(fs);
}

// A kick turns the thrust at rate [deg/s] for exactly one second: a step
// of dt to the end of the current profile interval, then one into the next
// interval, which is taken to be 1 s long, to one second after the start.
void kick(Booster& b, X rate) {
    FlightState& fs = b.fs;
    fs.turn_rate = pi_ext * rate / 180;
    flight_step(fs);
    fs.tleft = 1 - fs.dt;
    read_thrust_line(b);
    fs.dt = fs.tleft;
    flight_step(fs);
}

// The rest of the interval the kick reached into, without turning.
void after_kick(FlightState& fs) {
    fs.turn_rate = 0.0;
    fs.dt = 1 - fs.dt;
    flight_step(fs);
}

void pitch_over_kick(Booster& b) {
    FlightState& fs = b.fs;
    event_line(b.m, "pitch_over", "Pitch over!");
    fs.dt = fs.tleft;
    kick(b, -kick_rate);
    after_kick(fs);
}

void end_turn_kick(Booster& b) {
    FlightState& fs = b.fs;
    kick(b, kick_rate);
    fs.turn = 0.0;
    event_line(b.m, "end_turn", "End turn.");
    after_kick(fs);
}

void separate_boosters(Booster& b) {
    FlightState& fs = b.fs;
    const Vehicle& veh = b.m.vehicle;
    TextChannel& Report = b.m.io->Report;
    R &T_cur = b.T_cur, &F_cur = b.F_cur, &T_prev = b.T_prev, &F_prev = b.F_prev, &Mp_used = b.Mp_used;
    // The last record read counted its whole interval; take back the part
    // after separation.
    Mp_used = Mp_used - fs.dt * (F_cur - fs.dt * 0.5 * (F_cur - F_prev) / (T_cur - T_prev)) / veh.ve_booster;
    const R residual = veh.Mp_booster - Mp_used;
    fs.Me = fs.Me - residual * 2;
    write_text(Report, "Booster seperation! Residual booster propellant = ");
    write_real(Report, residual, 1, 0);
    write_text(Report, " kg.");
    end_line(Report);
    log_event(b.m, "booster_sep");
}

} // namespace

void booster_phase(Mission& m, const ProfileSource& profile) {
    FlightState& fs = m.fs;
    const Vehicle& veh = m.vehicle;
    watch_steps(m);
    Booster b{m, fs, profile, 0, {}, {}, {}, {}, {}, {}};
    if (profile.path) open_read(m.io->Profile, profile.path);
    load_vehicle(b);
    pad_line(m, fs.t, gL);
    lift_off(b);
    fs.dt = fs.dt - fs.t;
    fs.turn_rate = 0.0;
    fs.mode = Steering::open_loop;
    fs.air_rel = true;
    flight_step(fs);
    m.F_lift = fs.Fvac - b.P0Ae;
    m.a_lift = m.F_lift / (fs.m0 + fs.Me);
    vertical_rise(b);
    pitch_over_kick(b);
    fs.tleft = m.turn_time - fs.dt;
    run_table(b);
    end_turn_kick(b);
    fs.tleft = veh.t_separation - fs.t;
    run_table(b);
    separate_boosters(b);
    if (profile.path) close_channel(m.io->Profile);
}

} // namespace ascent::core
