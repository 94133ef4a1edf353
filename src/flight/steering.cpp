/*
 * Turns a vehicle state into accelerations for the three steering modes. A Stage is filled and
 * completed by derive(), air_state() adds air-relative motion, thrust and dynamic pressure, and
 * the caller works out the drag force before asking the mode's law for the two accelerations. The
 * guided law reads kgain, so initial_gain() must have set it first. Arctangents and the power of
 * vv go through the memos in FlightState, which is why most functions take it as mutable.
 */
#include "flight/steering.h"

#include <cmath>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"

namespace ascent::core {

namespace {

constexpr double tol = 1e-6; // [m/s] in the air-path angle, [N] in the thrust limit

// arctan(a / b), stored.
R atan_quotient(LastAnswer<2, R>& memo, R a, R b) {
    return memo.get({a.value(), b.value()}, [&] { return R(arctan(a / b)); });
}

// |vv|^kexp of the guidance law, as exp(kexp ln|vv|), unrounded.
X vv_power(FlightState& fs, R vv) {
    return fs.memo.vv_power.get({vv.value(), fs.kexp.value()},
                                [&] { return std::exp(fs.kexp * std::log(std::fabs(X(vv)))); });
}

struct SinCos {
    X s, c;
};

// sincosl reduces the argument once for both; the results are those of
// sinl and cosl.
SinCos sin_cos(R angle) {
    SinCos r;
    sincosl(X(angle), &r.s, &r.c);
    return r;
}

} // namespace

void derive(FlightState& fs, Stage& st) {
    // Reads h0, Me, vv and vh, so those must be set before the call.
    st.r = st.h0 + R_earth;
    st.m = st.Me + fs.m0;
    st.beta = atan_quotient(fs.memo.beta, st.vv, st.vh);
}

Stage fields_stage(FlightState& fs) {
    Stage st;
    st.vh = fs.vh;
    st.h0 = fs.h0;
    st.vv = fs.vv;
    st.turn = fs.turn;
    st.Me = fs.Me;
    st.mdot = fs.mdot;
    st.Fvac = fs.Fvac;
    derive(fs, st);
    return st;
}

Air air_state_kinematics(FlightState& fs, const Stage& st, bool with_theta) {
    Air a{};
    // The air turns with the Earth, so its speed grows with radius: vrot at r = R_earth.
    a.u = st.vh - fs.vrot * st.r / R_earth;
    a.V = std::sqrt(a.u * a.u + st.vv * st.vv);
    if (!with_theta) return a;
    // With no forward speed through the air the path counts as vertical, which also avoids
    // dividing by zero.
    if (a.u < tol)
        a.theta = pi_ext / 2;
    else
        a.theta = atan_quotient(fs.memo.theta, st.vv, a.u);
    return a;
}

Air air_state(FlightState& fs, const Stage& st, bool with_theta) {
    Air a = air_state_kinematics(fs, st, with_theta);
    atmosphere(fs.memo.air, a.p, a.rho, a.c, st.h0);
    a.F = st.Fvac - a.p * fs.Ae;
    // Ambient pressure on the nozzle exit can exceed a small vacuum thrust; the net thrust is then
    // held at zero.
    if (a.F < 0.0) a.F = 0.0;
    a.q = a.V * (a.rho * fs.rho_scale) * a.V * 0.5;
    return a;
}

namespace {

// arctan(1 / x), stored.
R psi_of(FlightState& fs, R x) {
    return fs.memo.psi.get({x.value()}, [&] { return R(arctan(1 / x)); });
}

} // namespace

Guidance vertical_rate_law(FlightState& fs, const Stage& st, const Air& air, R D) {
    const R vh = st.vh, vv = st.vv, r = st.r, F = air.F, V = air.V;
    Guidance g;
    g.w = fs.kgain * vv_power(fs, vv);
    // The power was taken of |vv|, so the target gets its sign back here.
    if (vv < 0.0) g.w = -g.w;
    // Vertical force balance solved for thrust: target acceleration less the centrifugal term,
    // plus gravity, times mass, plus the drag's vertical part.
    g.Fv = (g.w - vh * vh / r + mu_earth / (r * r)) * st.m + vv * D / V;
    // Demands within tol of the full thrust are set to it, so the ratio below stays within 1 and
    // the root stays real.
    if (F < g.Fv + tol)
        g.Fv = F;
    else if (F < -g.Fv + tol)
        g.Fv = -F;
    const X ratio = g.Fv / F;
    // x is the cotangent of the thrust elevation: a ratio of 0.5 gives the root of 3, and arctan(1
    // / x) is then 30 degrees.
    const R x = std::sqrt(1 / (ratio * ratio) - 1);
    R psi;
    if (same(x, 0))
        psi = pi_ext / 2;
    else
        psi = psi_of(fs, x);
    // psi is only a magnitude; the sign of Fv decides up or down, and subtracting beta measures
    // the angle from the flight path.
    if (g.Fv > 0.0)
        g.angle = psi - st.beta;
    else
        g.angle = -psi - st.beta;
    return g;
}

X initial_gain(FlightState& fs, const Stage& st, const Air& air, R D) {
    const R vh = st.vh, vv = st.vv, r = st.r, F = air.F, V = air.V;
    // The balance of vertical_rate_law the other way round: acceleration from the thrust at
    // fs.alpha, divided by |vv|^kexp.
    return ((F * std::sin(fs.alpha + st.beta) - vv * D / V) / st.m + vh * vh / r - mu_earth / (r * r)) /
           vv_power(fs, vv);
}

bool limit_angle(const FlightState& fs, R& angle) {
    // An angle equal to maxa passes unchanged; true means the angle was cut.
    if (!(std::fabs(X(angle)) > fs.maxa)) return false;
    if (angle > 0.0)
        angle = fs.maxa;
    else
        angle = -fs.maxa;
    return true;
}

Accel open_loop_accel(const FlightState& fs, const Stage& st, const Air& air, R D) {
    const R vh = st.vh, vv = st.vv, r = st.r, m = st.m;
    R phi;
    if (fs.air_rel)
        phi = st.turn + air.theta;
    else
        phi = fs.alpha + st.beta + st.turn;
    // Drag points against theta even when the thrust does not follow it, so this law needs an Air
    // computed with theta.
    const SinCos p = sin_cos(phi), t = sin_cos(air.theta);
    return {(air.F * p.c - D * t.c) / m - vv * vh / r, (air.F * p.s - D * t.s) / m + vh * vh / r - mu_earth / (r * r)};
}

Accel guided_accel(FlightState& fs, const Stage& st, const Air& air, R D) {
    const R vh = st.vh, vv = st.vv, r = st.r, m = st.m, F = air.F, V = air.V;
    const Guidance g = vertical_rate_law(fs, st, air, D);
    R angle = g.angle;
    // A cut angle no longer delivers Fv, so both components are computed again from the angle
    // itself.
    if (limit_angle(fs, angle)) {
        const R eps = angle + st.beta;
        const SinCos e = sin_cos(eps);
        return {(F * e.c - air.u * D / V) / m - vv * vh / r,
                (F * e.s - vv * D / V) / m + vh * vh / r - mu_earth / (r * r)};
    }
    // Horizontal thrust is what F has left beside Fv: F = 5 and Fv = 3 leave 4.
    return {(std::sqrt(F * F - g.Fv * g.Fv) - air.u * D / V) / m - vv * vh / r, X(g.w)};
}

Accel coast_accel(const Stage& st) {
    const R vh = st.vh, vv = st.vv, r = st.r;
    // Vacuum thrust applies unreduced here, since there is no ambient pressure to subtract.
    const R A = st.Fvac / st.m;
    const R eps = st.turn + st.beta;
    const SinCos e = sin_cos(eps);
    return {A * e.c - vv * vh / r, vh * vh / r + A * e.s - mu_earth / (r * r)};
}

} // namespace ascent::core
