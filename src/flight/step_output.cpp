#include <cmath>

#include "atmosphere/atmosphere.h"
#include "flight/drag.h"
#include "flight/flight_state.h"
#include "flight/steering.h"
#include "flight/step.h"
#include "io/channel.h"

namespace ascent::core {

void write_telemetry(FlightState& fs, const TelemetryLine& line) {
    TextChannel& Report = fs.io->Report;
    write_real(Report, line.t, 7, 2);
    write_real(Report, line.a, 6, 1);
    write_int(Report, round_even(line.vi), 6);
    write_int(Report, round_even(line.h0), 8);
    write_int(Report, round_even(line.r0), 10);
    write_real(Report, line.alpha, 7, 2);
    write_real(Report, line.beta, 7, 2);
    write_real(Report, line.theta, 7, 2);
    write_real(Report, line.q, 9, 1);
    write_real(Report, line.m, 10, 1);
    end_line(Report);
    // Each value was printed from the same extended value; the record keeps
    // it rounded once to a double. Every line value is a double already or
    // a product within the double range, so the rounding raises nothing.
    if (fs.log)
        log_row(*fs.log,
                {(double)line.t, (double)line.a, (double)line.vi, (double)line.h0, (double)line.r0, (double)line.alpha,
                 (double)line.beta, (double)line.theta, (double)line.q, (double)line.m, false});
}

namespace {

// Degrees per radian, rounded to double as the telemetry columns use it.
const double k_deg = static_cast<double>(180 / pi_ext);

void telemetry_line(FlightState& fs, R beta, R theta, R q) {
    write_telemetry(fs, {.t = fs.t,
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

// t_text: the time in F7.2, formatted once for the four files.
void plot_line(TextChannel& ch, const char* t_text, X value, int w, int d) {
    write_text(ch, t_text);
    write_real(ch, value, w, d);
    end_line(ch);
}

void orbit_elements(FlightState& fs, R r) {
    fs.sma = 1 / (2 / r - (fs.vh * fs.vh + fs.vv * fs.vv) / mu_earth);
    const X vhr = fs.vh * r;
    const R e2 = 1 - vhr * vhr / (fs.sma * mu_earth);
    if (e2 >= 0.0)
        fs.ecc = std::sqrt(X(e2));
    else
        fs.ecc = 1.0;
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
        C = drag_coefficient(air.V / air.c) * q;
    }

    // Stack forces
    for (int i = 1; i <= fs.n_stacks; ++i) {
        if (!(fs.stack_m[i] < m)) continue;
        const R Fs = C * fs.stack_S[i] + fs.a * fs.stack_m[i];
        if (Fs > fs.F_max[i]) {
            fs.F_max[i] = Fs;
            fs.t_F_max[i] = fs.t;
        }
    }
    const R D = fs.Sref * C;

    // Extremes
    if (fs.to_file) {
        if (fs.a > fs.a_max) {
            fs.a_max = fs.a;
            fs.t_a_max = fs.t;
        }
        if (q > fs.Pq_max) {
            fs.Pq_max = q;
            fs.t_Pq_max = fs.t;
        }
    }

    if (fs.log) log_extremes(*fs.log, fs.t.value(), fs.a.value(), q.value());

    // New alpha
    if (fs.mode == Steering::open_loop) {
        if (fs.air_rel) fs.alpha = air.theta - end.beta;
    } else if (fs.mode == Steering::guided) {
        R angle = vertical_rate_law(fs, end, air, D).angle;
        limit_angle(fs, angle);
        fs.alpha = angle;
    } else {
        fs.alpha = 0.0;
    }

    telemetry_line(fs, end.beta, air.theta, q);
    if (fs.to_file && !discarding(fs.io->Plot[0])) {
        TextChannel* Plot = fs.io->Plot;
        char t_text[fmt_max];
        format_fixed(t_text, fs.t, 7, 2, P_double);
        plot_line(Plot[0], t_text, fs.vi / 1000, 6, 3);
        plot_line(Plot[1], t_text, fs.h0 / 1000, 9, 3);
        plot_line(Plot[2], t_text, fs.a, 8, 3);
        plot_line(Plot[3], t_text, q / 1000, 9, 4);
    }
    orbit_elements(fs, end.r);
}

} // namespace ascent::core
