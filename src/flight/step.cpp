#include "flight/step.h"

#include "atmosphere/atmosphere.h"
#include "flight/drag.h"
#include "flight/flight_state.h"
#include "flight/steering.h"

namespace ascent::core {

namespace {

// The rates of the nine integrated quantities at one stage, unrounded: a
// stage's increment is dt times each, rounded once.
struct Rates {
    X vh, h0, vv, r0, turn, Me, mdot, Fvac, dV;
};

// The horizontal and vertical accelerations of the steering mode.
Accel acceleration(FlightState& fs, const Stage& st) {
    if (fs.mode == Steering::coast) return coast_accel(st);
    const Air air = air_state(fs, st, fs.mode == Steering::open_loop);
    const R D = drag_coefficient(air.V / air.c) * fs.cd_scale * fs.Sref * air.q; // D = Cd(V / c) Sref q
    if (fs.mode == Steering::open_loop) return open_loop_accel(fs, st, air, D);
    if (fs.guid_init) {
        // The first guided stage sets the gain, once for the whole guided flight.
        fs.kgain = initial_gain(fs, st, air, D);
        fs.guid_init = false;
    }
    return guided_accel(fs, st, air, D);
}

Rates rates(FlightState& fs, const Stage& st) {
    Rates d;
    d.h0 = st.vv;                            // dh0/dt = vv
    d.r0 = st.vh * R_earth / st.r - fs.vrot; // dr0/dt = vh R_earth / r - vrot, range over the turning ground
    d.turn = fs.turn_rate;                   // dturn/dt = turn_rate
    d.Me = st.mdot;                          // dMe/dt = mdot
    d.mdot = fs.mddot;                       // dmdot/dt = mddot
    d.Fvac = fs.Fdot;                        // dFvac/dt = Fdot
    d.dV = st.Fvac / st.m;                   // ddV/dt = Fvac / m
    const Accel acc = acceleration(fs, st);
    d.vh = acc.h; // dvh/dt = horizontal acceleration of the mode
    d.vv = acc.v; // dvv/dt = vertical acceleration of the mode
    return d;
}

// dt times the rate of each quantity at one stage, stored.
struct Increments {
    R vh, h0, vv, r0, turn, Me, mdot, Fvac, dV;
};

Increments increments(R dt, const Rates& d) {
    return {dt * d.vh, dt * d.h0, dt * d.vv, dt * d.r0, dt * d.turn, dt * d.Me, dt * d.mdot, dt * d.Fvac, dt * d.dV};
}

// The state at stage s: the fields themselves at stage 1, then advanced by
// half the previous stage's increments (stages 2 and 3) or by all of them
// (stage 4). r0 and dV feed no rate and need no stage values.
Stage stage_state(FlightState& fs, int s, const Increments& k) {
    if (s == 1) return fields_stage(fs);
    const double f = s == 4 ? 1.0 : 0.5;
    Stage st;
    st.vh = fs.vh + f * k.vh;
    st.h0 = fs.h0 + f * k.h0;
    st.vv = fs.vv + f * k.vv;
    st.turn = fs.turn + f * k.turn;
    st.Me = fs.Me + f * k.Me;
    st.mdot = fs.mdot + f * k.mdot;
    st.Fvac = fs.Fvac + f * k.Fvac;
    derive(fs, st);
    return st;
}

// (k1 + 2 k2 + 2 k3 + k4) / 6, summed as ((k3 + k2) * 2 + k1 + k4) / 6.
// Extended addition is not associative, and the report's last digits were
// reviewed with this order; any other order changes them.
X combined(R k1, R k2, R k3, R k4) { return ((k3 + k2) * 2 + k1 + k4) / 6; }

} // namespace

void flight_step(FlightState& fs) {
    const R dt = fs.dt;
    Increments K[5];
    for (int s = 1; s <= 4; ++s) K[s] = increments(dt, rates(fs, stage_state(fs, s, K[s - 1])));
    fs.vh = fs.vh + combined(K[1].vh, K[2].vh, K[3].vh, K[4].vh);
    fs.h0 = fs.h0 + combined(K[1].h0, K[2].h0, K[3].h0, K[4].h0);
    fs.vv = fs.vv + combined(K[1].vv, K[2].vv, K[3].vv, K[4].vv);
    fs.r0 = fs.r0 + combined(K[1].r0, K[2].r0, K[3].r0, K[4].r0);
    fs.turn = fs.turn + combined(K[1].turn, K[2].turn, K[3].turn, K[4].turn);
    fs.Me = fs.Me + combined(K[1].Me, K[2].Me, K[3].Me, K[4].Me);
    fs.mdot = fs.mdot + combined(K[1].mdot, K[2].mdot, K[3].mdot, K[4].mdot);
    fs.Fvac = fs.Fvac + combined(K[1].Fvac, K[2].Fvac, K[3].Fvac, K[4].Fvac);
    fs.dV = fs.dV + combined(K[1].dV, K[2].dV, K[3].dV, K[4].dV);
    fs.t = fs.t + fs.dt;
    step_output(fs);
}

} // namespace ascent::core
