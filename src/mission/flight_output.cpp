#include "mission/flight_output.h"

#include "ascent/ascent.h"
#include "io/channel.h"
#include "mission/mission.h"
#include "mission/result_schema.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

// A value in the notation of its telemetry column: fixed, or the integer
// nearest, as the table gives it.
template <double ascent::TelemetryRow::*column> void write_column(TextChannel& ch, X x) {
    constexpr schema::Notation n = schema::field(column).notation;
    if constexpr (n.decimals < 0)
        write_int(ch, round_even(x), n.width);
    else
        write_real(ch, x, n.width, n.decimals, n.precision);
}

void write_plot_lines(TextChannel (&Plot)[4], const TelemetryLine& line) {
    // The time, formatted once for the four files.
    char t_text[fmt_max];
    schema::format(t_text, line.t, schema::field(&ascent::TelemetryRow::time_s).notation);
    const X values[4] = {line.vi / 1000, line.h0 / 1000, line.a, line.q / 1000};
    for (int i = 0; i < 4; ++i) {
        const schema::Notation& n = schema::plot_files[i].notation;
        write_text(Plot[i], t_text);
        write_real(Plot[i], values[i], n.width, n.decimals, n.precision);
        end_line(Plot[i]);
    }
}

void observe_step(void* context, const TelemetryLine& line) {
    Mission& m = *static_cast<Mission*>(context);
    // Before this step writes anything, so that the report and the files
    // end on the last whole line of the steps within the bound.
    if (m.steps == ascent::max_steps) run_error_at(step_bound_code, 0);
    ++m.steps;
    if (m.to_file) {
        SessionMemory& s = m.memory;
        if (line.a > s.a_max) {
            s.a_max = line.a;
            s.t_a_max = line.t;
        }
        if (line.q > s.Pq_max) {
            s.Pq_max = line.q;
            s.t_Pq_max = line.t;
        }
    }
    if (m.log) log_extremes(*m.log, (double)line.t, (double)line.a, (double)line.q);
    write_telemetry(m, line);
    if (m.to_file && !discarding(m.io->Plot[0])) write_plot_lines(m.io->Plot, line);
}

} // namespace

void watch_steps(Mission& m) { m.fs.observer = {observe_step, &m}; }

void write_telemetry(Mission& m, const TelemetryLine& line) {
    using ascent::TelemetryRow;
    TextChannel& Report = m.io->Report;
    if (!discarding(Report)) {
        write_column<&TelemetryRow::time_s>(Report, line.t);
        write_column<&TelemetryRow::thrust_accel_m_s2>(Report, line.a);
        write_column<&TelemetryRow::inertial_speed_m_s>(Report, line.vi);
        write_column<&TelemetryRow::altitude_m>(Report, line.h0);
        write_column<&TelemetryRow::range_m>(Report, line.r0);
        write_column<&TelemetryRow::alpha_deg>(Report, line.alpha);
        write_column<&TelemetryRow::beta_deg>(Report, line.beta);
        write_column<&TelemetryRow::theta_deg>(Report, line.theta);
        write_column<&TelemetryRow::dynamic_pressure_Pa>(Report, line.q);
        write_column<&TelemetryRow::mass_kg>(Report, line.m);
        end_line(Report);
    }
    // Each value was printed from the same extended value; the record keeps
    // it rounded once to a double. Every line value is a double already or
    // a product within the double range, so the rounding raises nothing.
    if (m.log)
        log_row(*m.log,
                {(double)line.t, (double)line.a, (double)line.vi, (double)line.h0, (double)line.r0, (double)line.alpha,
                 (double)line.beta, (double)line.theta, (double)line.q, (double)line.m, false});
}

} // namespace ascent::core
