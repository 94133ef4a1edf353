#include <cmath>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "flight/run_drivers.h"
#include "flight/step.h"
#include "io/channel.h"
#include "mission/event_line.h"
#include "mission/phases.h"
#include "mission/vehicle.h"

namespace {

constexpr X latitude = 28.45L;        // [deg] launch site
constexpr X sidereal_day = 86164.09L; // [s]
constexpr double h_rise = 110;        // [m] height of the vertical rise
constexpr double refine = 10;         // step divisor of the homing
constexpr X kick_rate = 0.7L;         // [deg/s]
constexpr X t_separation = 128.4L;    // [s]

// State of one call of booster_phase.
R T_cur, F_cur, T_prev, F_prev; // [s], [N] of one booster
R Mp_used;                      // [kg] burnt by one booster
R P0Ae;                         // [N] thrust loss at sea-level pressure

// The vehicle standing on the pad, pointing straight up.
void pad_line(X t, X a) {
    write_telemetry({.t = t,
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

void read_record() {
    T_cur = read_real(Profile);
    F_cur = read_real(Profile);
    skip_line(Profile);
}

void read_thrust_line() {
    T_prev = T_cur;
    F_prev = F_cur;
    read_record();
    fs.dt = T_cur - T_prev;
    if (fs.dt > 1.0) event_line("Error! Booster time increments must be at most 1 second");
    fs.Fdot = (F_cur - F_prev) * 2 / fs.dt;
    fs.mddot = -fs.Fdot / ve_booster;
    Mp_used = Mp_used + (F_cur + F_prev) * 0.5 * fs.dt / ve_booster;
}

void run_table() {
    read_thrust_line();
    fs.tleft = fs.tleft - fs.dt;
    while (fs.tleft > 0.0) {
        flight_step();
        read_thrust_line();
        fs.tleft = fs.tleft - fs.dt;
    }
    const R interval = fs.dt;
    fs.dt = fs.dt + fs.tleft;
    flight_step();
    fs.dt = interval - fs.dt;
}

void load_vehicle() {
    fs.n_stacks = 3;
    fs.stack_m[3] = m_upper_stack;
    fs.stack_m[2] = fs.stack_m[3] + m_core;
    fs.stack_m[1] = fs.stack_m[2] + m_boosters;
    fs.m_lift = fs.stack_m[1];
    fs.stack_S[3] = pi_ext * d2_core * 0.25;
    fs.stack_S[2] = pi_ext * d2_core * 0.25 + dS_stack2;
    fs.stack_S[1] = (pi_ext * d2_booster * 0.25 + dS_booster) * 2 + fs.stack_S[2];
    for (int i = 1; i <= fs.n_stacks; ++i) {
        fs.F_max[i] = gL * fs.stack_m[i];
        fs.t_F_max[i] = 0.0;
    }
    fs.Sref = fs.stack_S[1];
    fs.Ae = pi_ext * 2 * d2_booster_nozzle * 0.25 + Ae_core;
    P0Ae = fs.Ae * P_sea;
    fs.Me = Mp_ignition;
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
    fs.Fvac = Fvac_core;
    fs.mdot = -fs.Fvac / ve_core;
}

// Thrust equals weight at the positive root of the net upward force,
// which is quadratic in time while the boosters ramp up linearly.
void lift_off() {
    read_record();
    fs.dt = T_cur;
    fs.Fdot = F_cur * 2 / fs.dt;
    fs.mddot = -fs.Fdot / ve_booster;
    Mp_used = F_cur * 0.5 * fs.dt / ve_booster;
    const R A = -gL * fs.mddot * 0.5;
    const R B = -gL * fs.mdot + fs.Fdot;
    const R C = (fs.Fvac - P0Ae) - (fs.m0 + fs.Me) * gL;
    fs.t = (-B + std::sqrt(B * B - A * 4 * C)) / (A * 2);
    fs.Me = fs.t * fs.t * fs.mddot * 0.5 + (fs.mdot * fs.t + fs.Me);
    fs.Fvac = fs.Fdot * fs.t + fs.Fvac;
    fs.mdot = fs.mddot * fs.t + fs.mdot;
    pad_line(fs.t, (fs.Fvac - P0Ae) / (fs.m0 + fs.Me));
}

void vertical_rise() {
    do {
        read_thrust_line();
        flight_step();
    } while (!(fs.h0 > h_rise));
    fs.dt = -fs.dt;
    flight_step();
    fs.tleft = -fs.dt;
    fs.dt = -fs.dt / refine;
    fs.h_stop = h_rise;
    run_to_altitude();
    fs.dt = -fs.dt / refine;
    run_to_altitude();
}

// A kick turns the thrust at rate [deg/s] for exactly one second: a step
// of dt to the end of the current profile interval, then one into the next
// interval, which is taken to be 1 s long, to one second after the start.
void kick(X rate) {
    fs.turn_rate = pi_ext * rate / 180;
    flight_step();
    fs.tleft = 1 - fs.dt;
    read_thrust_line();
    fs.dt = fs.tleft;
    flight_step();
}

// The rest of the interval the kick reached into, without turning.
void after_kick() {
    fs.turn_rate = 0.0;
    fs.dt = 1 - fs.dt;
    flight_step();
}

void pitch_over_kick() {
    event_line("Pitch over!");
    fs.dt = fs.tleft;
    kick(-kick_rate);
    after_kick();
}

void end_turn_kick() {
    kick(kick_rate);
    fs.turn = 0.0;
    event_line("End turn.");
    after_kick();
}

void separate_boosters() {
    // The last record read counted its whole interval; take back the part
    // after separation.
    Mp_used = Mp_used - fs.dt * (F_cur - fs.dt * 0.5 * (F_cur - F_prev) / (T_cur - T_prev)) / ve_booster;
    const R residual = Mp_booster - Mp_used;
    fs.Me = fs.Me - residual * 2;
    write_text(Report, "Booster seperation! Residual booster propellant = ");
    write_real(Report, residual, 1, 0);
    write_text(Report, " kg.");
    end_line(Report);
}

} // namespace

void booster_phase() {
    open_read(Profile, "s1.dat");
    load_vehicle();
    pad_line(fs.t, gL);
    lift_off();
    fs.dt = fs.dt - fs.t;
    fs.turn_rate = 0.0;
    fs.mode = 0;
    fs.air_rel = true;
    flight_step();
    fs.F_lift = fs.Fvac - P0Ae;
    fs.a_lift = fs.F_lift / (fs.m0 + fs.Me);
    vertical_rise();
    pitch_over_kick();
    fs.tleft = fs.turn_time - fs.dt;
    run_table();
    end_turn_kick();
    fs.tleft = t_separation - fs.t;
    run_table();
    separate_boosters();
    close_channel(Profile);
}
