/*
 * Finishes a step from the state it ended in: thrust acceleration, peak stack loads, the new
 * alpha, the observer's line and the orbit. The air quantities come first because loads and
 * steering both use them. The alpha stored here is also the starting angle from which the first
 * guided stage derives its gain.
 */
#include <cmath>

#include "atmosphere/atmosphere.h"
#include "flight/drag.h"
#include "flight/flight_state.h"
#include "flight/steering.h"
#include "flight/step.h"

namespace ascent::core {

namespace {

// Degrees per radian, rounded to double as the telemetry columns use it.
const double k_deg = static_cast<double>(180 / pi_ext);

// Hands the step's line to the observer; the degrees are computed only
// when there is one to hand it to.
void hand_on(FlightState& fs, R beta, R theta, R q) {
    const StepObserver& o = fs.observer;
    if (!o.step) return;
    o.step(o.context, {.t = fs.t,
                       .a = fs.a,
                       .vi = fs.vi,
                       .h0 = fs.h0,
                       .r0 = fs.r0,
                       .alpha = fs.alpha * k_deg,
                       .beta = beta * k_deg,
                       .theta = theta * k_deg,
                       .q = q,
                       .m = fs.m0 + fs.Me});
}

void orbit_elements(FlightState& fs, R r) {
    // Energy equation of the orbit; at circular speed, v^2 = mu_earth / r, it gives sma = r.
    fs.sma = 1 / (2 / r - (fs.vh * fs.vh + fs.vv * fs.vv) / mu_earth);
    const X vhr = fs.vh * r;
    // Eccentricity squared from the angular momentum vh * r; a circular orbit gives 1 - 1 = 0.
    const R e2 = 1 - vhr * vhr / (fs.sma * mu_earth);
    if (e2 >= 0.0)
        fs.ecc = std::sqrt(X(e2));
    else
        fs.ecc = 1.0;
    // Perigee and apogee radii are sma times 1 - ecc and 1 + ecc; subtracting R_earth makes them
    // altitudes.
    fs.hp = (1 - fs.ecc) * fs.sma - R_earth;
    fs.ha = (1 + fs.ecc) * fs.sma - R_earth;
}

} // namespace

void step_output(FlightState& fs) {
    // Kinematics
    const Stage end = fields_stage(fs);
    const R m = end.m;
    fs.vi = std::sqrt(fs.vh * fs.vh + fs.vv * fs.vv);

    // Aerodynamics and thrust
    Air air{};
    R q, C;
    if (fs.mode == Steering::coast) {
        air = air_state_kinematics(fs, end);
        q = 0.0;
        fs.a = fs.Fvac / m;
        C = 0.0;
    } else {
        air = air_state(fs, end);
        q = air.q;
        fs.a = air.F / m;
        // C is drag per unit area, so each stack and the whole vehicle can apply their own area to
        // it.
        C = drag_coefficient(air.V / air.c) * fs.cd_scale * q;
    }

    // Stack forces
    for (int i = 1; i <= fs.n_stacks; ++i) {
        // A stack not lighter than the whole vehicle is passed over and keeps its recorded peak.
        if (!(fs.stack_m[i] < m)) continue;
        // Interface force is the drag on the stack's frontal area plus the force that accelerates
        // its mass.
        const R Fs = C * fs.stack_S[i] + fs.a * fs.stack_m[i];
        if (Fs > fs.F_max[i]) {
            fs.F_max[i] = Fs;
            fs.t_F_max[i] = fs.t;
        }
    }
    const R D = fs.Sref * C;

    // New alpha
    if (fs.mode == Steering::open_loop) {
        if (fs.air_rel) fs.alpha = air.theta - end.beta;
    } else if (fs.mode == Steering::guided) {
        // Uses the kgain set during the stages; the limited angle is what gets stored and
        // reported.
        R angle = vertical_rate_law(fs, end, air, D).angle;
        limit_angle(fs, angle);
        fs.alpha = angle;
    } else {
        fs.alpha = 0.0;
    }

    hand_on(fs, end.beta, air.theta, q);
    orbit_elements(fs, end.r);
}

} // namespace ascent::core
