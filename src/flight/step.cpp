#include "flight/step.h"

#include "atmosphere/atmosphere.h"
#include "flight/drag.h"
#include "flight/flight_state.h"
#include "flight/steering.h"

namespace {

// K[q][s]: dt times the derivative of quantity q at stage s.
enum Q { q_vh = 1, q_h0, q_vv, q_r0, q_turn, q_Me, q_mdot, q_Fvac, q_dV };

} // namespace

void flight_step() {
    R K[10][5];
    const R dt = fs.dt;
    for (int s = 1; s <= 4; ++s) {
        // Stage values
        R vh, h0, vv, turn, Me, mdot, Fvac;
        if (s == 1) {
            vh = fs.vh;
            h0 = fs.h0;
            vv = fs.vv;
            turn = fs.turn;
            Me = fs.Me;
            mdot = fs.mdot;
            Fvac = fs.Fvac;
        } else {
            const double f = s == 4 ? 1.0 : 0.5;
            vh = fs.vh + f * K[q_vh][s - 1];
            h0 = fs.h0 + f * K[q_h0][s - 1];
            vv = fs.vv + f * K[q_vv][s - 1];
            turn = fs.turn + f * K[q_turn][s - 1];
            Me = fs.Me + f * K[q_Me][s - 1];
            mdot = fs.mdot + f * K[q_mdot][s - 1];
            Fvac = fs.Fvac + f * K[q_Fvac][s - 1];
        }
        const R r = h0 + R_earth;
        const R m = Me + fs.m0;
        const R beta = flight_path_angle(vv, vh);
        K[q_h0][s] = dt * vv;
        K[q_r0][s] = dt * (vh * R_earth / r - fs.vrot);
        K[q_turn][s] = dt * fs.turn_rate;
        K[q_Me][s] = dt * mdot;
        K[q_mdot][s] = dt * fs.mddot;
        K[q_Fvac][s] = dt * fs.Fdot;
        K[q_dV][s] = dt * (Fvac / m);

        Accel acc;
        if (fs.mode == 2) {
            acc = coast_accel(vh, vv, r, m, beta, turn, Fvac);
        } else {
            const Air air = air_state(vh, vv, r, h0, Fvac, fs.mode == 0);
            const R D = drag_coefficient(air.V / air.c) * fs.Sref * air.q;
            if (fs.mode == 0)
                acc = open_loop_accel(vh, vv, r, m, beta, turn, air, D);
            else
                acc = guided_accel(vh, vv, r, m, beta, air, D);
        }
        K[q_vh][s] = dt * acc.h;
        K[q_vv][s] = dt * acc.v;
    }
    R* field[10] = {nullptr, &fs.vh, &fs.h0, &fs.vv, &fs.r0, &fs.turn, &fs.Me, &fs.mdot, &fs.Fvac, &fs.dV};
    for (int q = 1; q <= 9; ++q) *field[q] = *field[q] + ((K[q][3] + K[q][2]) * 2 + K[q][1] + K[q][4]) / 6;
    fs.t = fs.t + fs.dt;
    step_output();
}
