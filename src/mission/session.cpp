// The library's session: the program's start-up, its turn-time answer and
// its shut-down, each run as a guarded call, so that a run-time error ends
// the flight and the session and comes back as data.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "ascent/ascent.h"
#include "build_id.h"
#include "io/channel.h"
#include "mission/mission.h"
#include "mission/phases.h"
#include "mission/result_schema.h"
#include "numeric/stop.h"

namespace ascent {

// The core's names unqualified; where the library hands out a record of the
// same name as one of the core's (ThrustRecord, MassBudget), both are
// qualified.
using namespace core;

namespace {

// About what a flight to orbit writes, so that the buffers seldom grow.
constexpr size_t rows_expected = 1280;
constexpr size_t report_expected = 100 * 1024, plot_expected = 20 * 1024;

constexpr const char* consts_name = "const_n.pas";

std::string in_folder(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

struct Session::State {
    SessionOptions options;
    Channels io;
    Mission mission{};
    FlightLog log;
    ProfileSource profile;
    std::vector<core::ThrustRecord> thrust; // an in-memory profile
    std::vector<TelemetryRow> telemetry;    // the next result's rows, in an earlier result's memory
    std::string report_sink, plot_sink[4], consts_sink;
    std::optional<Stop> stop;
    bool open = false;
    bool closed = false;
};

namespace {

using State = Session::State;

void write_header(Channels& io) {
    TextChannel& Report = io.Report;
    end_line(Report);
    write_text(Report, "   t      a     vi     h0       r0      alpha  beta  theta     Pq");
    write_text(Report, "     m0+Me");
    end_line(Report);
    write_text(Report, "  sec    m/s");
    write_char(Report, io.ch_sq);
    write_text(Report, "  m/s   metres   metres     deg    deg   deg      Pa");
    write_text(Report, "       kg");
    end_line(Report);
    write_text(Report, "-------------------------------------------------------------------");
    write_text(Report, "----------");
    end_line(Report);
}

// The program's start-up, from the report's open on: the report, the
// special characters, the plot files and the header.
void start_up(State& S) {
    Channels& io = S.io;
    Mission& m = S.mission;
    const SessionOptions& o = S.options;
    if (!o.profile.in_memory) keep_unwritten(io.set, o.profile.path.c_str());
    switch (o.report) {
    case ReportTo::none:
        open_discard(io.Report);
        break;
    case ReportTo::console:
        open_standard(io.Report, ChannelMode::output);
        break;
    case ReportTo::file:
        open_write(io.Report, o.report_path.c_str());
        break;
    case ReportTo::memory:
        S.report_sink.reserve(report_expected);
        open_memory(io.Report, &S.report_sink);
        break;
    }
    m.to_file = o.report != ReportTo::console;
    if (m.to_file) {
        io.ch_deg = 176;
        io.ch_pm = 177;
        io.ch_sq = 178;
    } else {
        io.ch_deg = 248;
        io.ch_pm = 241;
        io.ch_sq = 253;
    }
    OutputTarget& consts = io.consts_to;
    switch (o.files) {
    case FilesTo::none:
        consts.kind = OutputTarget::Kind::discard;
        break;
    case FilesTo::folder:
        consts.kind = OutputTarget::Kind::file;
        consts.path = in_folder(o.folder, consts_name);
        break;
    case FilesTo::memory:
        consts.kind = OutputTarget::Kind::memory;
        consts.sink = &S.consts_sink;
        break;
    }
    if (m.to_file)
        for (int i = 0; i < 4; ++i) {
            if (o.files == FilesTo::folder)
                open_write(io.Plot[i], in_folder(o.folder, schema::plot_files[i].name).c_str());
            else if (o.files == FilesTo::memory) {
                S.plot_sink[i].reserve(plot_expected);
                open_memory(io.Plot[i], &S.plot_sink[i]);
            } else
                open_discard(io.Plot[i]);
        }
    write_header(io);
    write_out_files(io);
}

void shut_down(State& S) {
    Channels& io = S.io;
    close_channel(io.Report);
    if (S.mission.to_file)
        for (int i = 0; i < 4; ++i) close_channel(io.Plot[i]);
    flush_standard_channels(io.set);
}

// One answer to the turn-time prompt. The angle is known before the
// flight, or asked of the caller where the program asks for it.
struct FlyCall {
    State& S;
    const Reading& turn_time;
    const Reading* maxa;
    const std::function<long double()>* ask_maxa;
    Outcome outcome;
};

// An answer read before the flight, met where the program takes it: a
// stop reading raised is the flight's there, after what it has written.
X taken(const Reading& r) {
    if (r.stop) run_error_at(r.stop->code, r.stop->where);
    return r.value;
}

void fly_body(FlyCall& c) {
    State& S = c.S;
    Mission& m = S.mission;
    take_answer(m, turn_time_prompt, m.turn_time, taken(c.turn_time));
    if (m.turn_time >= 1.0) {
        SessionMemory& memory = m.memory;
        if (!same(m.turn_time, memory.turn_time_prev)) {
            memory.maxa_prev = 0.0;
            memory.h_avg_prev = 0.0;
        }
        memory.turn_time_prev = m.turn_time;
        m.steps = 0;
        booster_phase(m, S.profile);
        // What the booster phase computed is there to be read while the
        // angle is asked.
        write_out_files(S.io);
        core_stage_phase(m, c.ask_maxa ? (*c.ask_maxa)() : taken(*c.maxa));
        upper_stage_phase(m);
        c.outcome = Outcome::completed;
    } else if (m.turn_time >= 0.0) {
        write_text(S.io.Report, "Error! Turn time must be greater than one second.");
        end_line(S.io.Report);
        c.outcome = Outcome::refused;
    } else {
        shut_down(S);
        c.outcome = Outcome::ended;
        return;
    }
    write_out_files(S.io);
}

// After a stop: what the program writes out as it ends. Files get their
// text now; the standard output's waits until the session is let go, so
// that a console program can write its message first, as the program did.
void end_after_stop(State& S, StopInfo st) {
    flush_all_on_stop(S.io.set, &S.io.Report, true);
    Stop stop;
    stop.code = st.code;
    stop.where = st.where;
    if (S.log.lines > 0) {
        stop.has_last_line = true;
        stop.time_s = S.log.last_t;
        stop.altitude_m = S.log.last_h0;
        guarded([&] {
            stop.time_text = schema::printed(stop.time_s, schema::field(&TelemetryRow::time_s).notation);
            stop.altitude_text = schema::printed(stop.altitude_m, schema::field(&TelemetryRow::altitude_m).notation);
        });
    }
    S.stop = stop;
    S.open = false;
}

// Where the step bound met the flight: its last line, as it prints.
NoOrbit no_orbit_of(const FlightLog& log) {
    NoOrbit n{max_steps, log.last_t, log.last_h0, log.last_vi, {}, {}};
    guarded([&] {
        n.time_text = schema::printed(n.time_s, schema::field(&TelemetryRow::time_s).notation);
        n.altitude_text = schema::printed(n.altitude_m, schema::field(&TelemetryRow::altitude_m).notation);
    });
    return n;
}

// Writes out and closes the channels of the session without further
// checks: after a stop, the files only (standard output keeps its text
// until the session is let go), and everything when it is let go without
// its closing answer.
void release(State& S, bool files_only) {
    flush_all_on_stop(S.io.set, &S.io.Report, files_only);
    ChannelSet& set = S.io.set;
    for (int i = set.n_open; i-- > 0;) {
        TextChannel& ch = *set.open[i];
        if (files_only && ch.write_through) continue;
        if (!ch.write_through && ch.fd >= 0) ::close(ch.fd);
        ch.fd = -1;
        ch.mode = ChannelMode::closed;
        set.open[i] = set.open[--set.n_open];
    }
}

// After a flight that the step bound ended, between two of its steps: the
// session goes on as after a flight, with the profile closed if the bound
// met the booster phase, and what was written there to be read.
// A failure to write it out is the flight's stop: false then.
bool end_at_bound(State& S) {
    const StopInfo st = guarded([&] {
        if (S.io.Profile.mode != ChannelMode::closed) close_channel(S.io.Profile);
        write_out_files(S.io);
    });
    if (!st.code) return true;
    end_after_stop(S, st);
    release(S, true);
    return false;
}

Summary summary_of(State& S) {
    const Mission& mission = S.mission;
    const FlightState& fs = mission.fs;
    const FlightLog& log = S.log;
    Summary m;
    guarded([&] {
        const auto set = [&](Value Summary::*member, X x) { m.*member = schema::value_of(x, member); };
        set(&Summary::perigee_km, fs.hp / 1000);
        set(&Summary::apogee_km, fs.ha / 1000);
        set(&Summary::average_km, mission.h_avg / 1000);
        set(&Summary::spread_km, mission.h_dev / 1000);
        set(&Summary::delta_v_m_s, fs.dV);
        set(&Summary::sc_m_kg, mission.budget.SC_M);
        set(&Summary::remaining_propellant_kg, fs.Me);
        set(&Summary::recommended_maxa_deg, mission.memory.maxa_rec * 180 / pi_ext);
        set(&Summary::max_q_pa, log.q_peak);
        set(&Summary::t_max_q_s, log.t_q_peak);
        set(&Summary::max_accel_m_s2, log.a_peak);
        set(&Summary::t_max_accel_s, log.t_a_peak);
    });
    const core::MassBudget& b = mission.budget;
    m.budget = {b.S3_Mt.value(), b.S3_Mp.value(),   b.S3_res.value(),      b.S3_deorbit.value(),
                b.S3_Ms.value(), b.S3_U_Mp.value(), b.S3_Mp_total.value(), b.SC_M.value()};
    return m;
}

// The orbit the engine left, from its stored doubles. Under the flight's
// floating-point settings, as the summary's values are: a caller's traps
// (even on an inexact result) never meet it.
Orbit orbit_of(const core::CutoffState& c) {
    Orbit o{};
    guarded([&] {
        const long double r = R_earth + (long double)c.h0.value();
        const long double a = c.sma.value(), e = c.ecc.value();
        o.radius_m = double(r);
        o.inertial_speed_m_s = c.vi.value();
        o.flight_path_angle_deg =
            double(std::atan2((long double)c.vv.value(), (long double)c.vh.value()) * 180 / pi_ext);
        o.semi_major_axis_m = double(a);
        o.eccentricity = double(e);
        o.period_s = a > 0 ? double(2 * pi_ext * std::sqrt(a * a * a / mu_earth)) : HUGE_VAL;
        o.perigee_radius_m = double((1 - e) * a);
        o.apogee_radius_m = double((1 + e) * a);
        o.earth_radius_m = double(R_earth);
    });
    return o;
}

void collect_log(State& S, FlightResult& r) {
    std::vector<TelemetryRow>& rows = S.telemetry;
    rows.assign(S.log.rows.begin(), S.log.rows.end());
    r.telemetry.swap(rows);
    r.events.reserve(S.log.events.size());
    for (const EventRecord& e : S.log.events) r.events.push_back({e.t, e.key, e.row});
}

bool has_token(const std::string& text) {
    for (unsigned char c : text) {
        if (c == 26) return true; // ends the input: read as a missing number
        if (c > 32) return true;
    }
    return false;
}

void check_token(const std::string& text, const char* what) {
    if (!has_token(text)) throw std::invalid_argument(std::string(what) + ": no number in the text");
}

Reading reading_of(const Number& n, const char* what) {
    if (!n.is_text()) return {n.value(), std::nullopt};
    check_token(n.text(), what);
    return read_number(n.text());
}

void check_can_fly(const State* s) {
    if (!s) throw std::logic_error("ascent::Session::fly: this session was moved from");
    if (!s->open) throw std::logic_error("ascent::Session::fly: the session is over");
}

FlightResult fly_with(State& S, const Reading& turn_time, const Reading* maxa,
                      const std::function<long double()>* ask_maxa) {
    S.log.clear();
    if (S.log.keep_rows) S.log.rows.reserve(rows_expected);
    S.mission.maxa_deg = 0.0;
    S.mission.has_maxa = false;
    FlyCall call{S, turn_time, maxa, ask_maxa, Outcome::stopped};
    StopInfo st;
    try {
        st = guarded([&] { fly_body(call); });
    } catch (...) {
        // An exception from the caller's angle, or no memory: the flight
        // cannot go on, and its half is written out as after a stop.
        S.open = false;
        release(S, false);
        S.closed = true;
        throw;
    }
    FlightResult r;
    r.turn_time_s = S.mission.turn_time.value();
    r.maxa_deg = S.mission.maxa_deg.value();
    r.has_maxa = S.mission.has_maxa;
    if (st.code == step_bound_code && end_at_bound(S)) {
        r.outcome = Outcome::no_orbit;
        r.no_orbit = no_orbit_of(S.log);
    } else if (st.code == step_bound_code) {
        r.outcome = Outcome::stopped;
        r.stop = S.stop;
    } else if (st.code) {
        end_after_stop(S, st);
        release(S, true);
        r.outcome = Outcome::stopped;
        r.stop = S.stop;
    } else {
        r.outcome = call.outcome;
        if (r.outcome == Outcome::completed) {
            r.summary = summary_of(S);
            r.orbit = orbit_of(S.mission.cutoff);
        }
        if (r.outcome == Outcome::ended) {
            S.open = false;
            S.closed = true;
        }
    }
    collect_log(S, r);
    return r;
}

// What a moved-from session answers: no stop, nothing written.
const std::optional<Stop> no_stop;
const std::string nothing_written;

} // namespace

Session::Session(SessionOptions options) : Session(std::move(options), nullptr) {}

Session::Session(SessionOptions options, FlightResult* reuse) : s(std::make_unique<State>()) {
    State& S = *s;
    S.mission.vehicle = core::vehicle_of(options.vehicle);
    S.options = std::move(options);
    if (reuse) {
        // The buffers of an earlier result, emptied: flight after flight
        // into one result then writes into memory already the program's.
        S.report_sink.swap(reuse->report);
        S.report_sink.clear();
        for (int i = 0; i < 4; ++i) S.plot_sink[i].swap(reuse->files[schema::plot_files[i].name]);
        S.consts_sink.swap(reuse->files[consts_name]);
        for (std::string* sink : {&S.plot_sink[0], &S.plot_sink[1], &S.plot_sink[2], &S.plot_sink[3], &S.consts_sink})
            sink->clear();
        S.telemetry.swap(reuse->telemetry);
    }
    const Profile& p = S.options.profile;
    if (p.in_memory) {
        for (const ascent::ThrustRecord& r : p.thrust) S.thrust.push_back({r.t_s, r.F_N});
        S.profile.records = S.thrust.data();
        S.profile.n = S.thrust.size();
    } else {
        S.profile.path = p.path.c_str();
    }
    S.mission.io = &S.io;
    S.mission.log = &S.log;
    S.log.keep_rows = S.options.telemetry;
    const StopInfo st = guarded([&] { start_up(S); });
    S.open = true;
    if (st.code) {
        end_after_stop(S, st);
        release(S, true);
    }
}

Session::~Session() {
    if (!s) return;
    if (!s->closed) release(*s, false);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

FlightResult Session::fly(const Number& turn_time, const Number& maxa) {
    check_can_fly(s.get());
    const Reading t = reading_of(turn_time, "turn_time"), a = reading_of(maxa, "maxa");
    return fly_with(*s, t, &a, nullptr);
}

FlightResult Session::fly(const Number& turn_time, const std::function<long double()>& ask_maxa) {
    check_can_fly(s.get());
    const Reading t = reading_of(turn_time, "turn_time");
    return fly_with(*s, t, nullptr, &ask_maxa);
}

std::optional<Stop> Session::close(const Number& answer) {
    if (!s || !s->open) return s ? s->stop : std::nullopt;
    State& S = *s;
    const Reading read = reading_of(answer, "answer");
    const R stored = read.value;
    bool negative = false;
    StopInfo st = read.stop ? StopInfo{read.stop->code, read.stop->where} : guarded([&] { negative = stored < 0.0; });
    if (!st.code && !negative) throw std::invalid_argument("answer: a session ends with a negative turn time");
    if (!st.code)
        st = guarded([&] {
            take_answer(S.mission, turn_time_prompt, S.mission.turn_time, stored);
            shut_down(S);
        });
    if (st.code) {
        end_after_stop(S, st);
        release(S, true);
        return S.stop;
    }
    S.open = false;
    S.closed = true;
    return std::nullopt;
}

bool Session::is_open() const { return s && s->open; }

const std::optional<Stop>& Session::stop() const { return s ? s->stop : no_stop; }

const std::string& Session::report() const { return s ? s->report_sink : nothing_written; }

std::map<std::string, std::string> Session::files() const {
    std::map<std::string, std::string> m;
    if (!s || s->options.files != FilesTo::memory) return m;
    if (s->mission.to_file)
        for (int i = 0; i < 4; ++i) m[schema::plot_files[i].name] = s->plot_sink[i];
    if (s->io.Consts.sink) m[consts_name] = s->consts_sink;
    return m;
}

FlightResult fly(const Number& turn_time, const Number& maxa, const Profile& profile, const ascent::Vehicle& vehicle) {
    SessionOptions o;
    o.profile = profile;
    o.vehicle = vehicle;
    FlightResult r;
    fly(turn_time, maxa, o, r);
    return r;
}

void fly(const Number& turn_time, const Number& maxa, const SessionOptions& options, FlightResult& into) {
    Session session(options, &into);
    FlightResult& r = into;
    r.turn_time_s = r.maxa_deg = 0;
    r.has_maxa = false;
    r.stop.reset();
    r.no_orbit.reset();
    r.summary.reset();
    r.orbit.reset();
    r.events.clear();
    r.files.clear();
    if (session.stop()) {
        r.outcome = Outcome::stopped;
        r.stop = session.stop();
    } else {
        r = session.fly(turn_time, maxa);
        if (r.outcome != Outcome::stopped && r.outcome != Outcome::ended) session.close();
    }
    // The session ends here: its texts move into the result.
    State& S = *session.s;
    r.report = std::move(S.report_sink);
    if (S.mission.to_file)
        for (int i = 0; i < 4; ++i) r.files[schema::plot_files[i].name] = std::move(S.plot_sink[i]);
    if (S.io.Consts.sink) r.files[consts_name] = std::move(S.consts_sink);
}

Reading read_number(const std::string& text) {
    check_token(text, "read_number");
    TextChannel answer;
    R stored = 0.0;
    const StopInfo st = guarded([&] {
        open_text(answer, text.data(), text.size());
        stored = read_real(answer);
    });
    Reading r;
    if (st.code) {
        Stop stop;
        stop.code = st.code;
        stop.where = st.where;
        r.stop = stop;
    } else {
        r.value = stored.value();
    }
    return r;
}

std::string stop_message(const Stop& stop) {
    char hex[9];
    static const char digits[] = "0123456789ABCDEF";
    uintptr_t a = stop.where;
    for (int i = 7; i >= 0; --i, a >>= 4) hex[i] = digits[a & 15];
    hex[8] = 0;
    return "Runtime error " + std::to_string(stop.code) + " at $" + hex + "\r\n  $" + hex + "\r\n\r\n";
}

const char* build_id() { return ASCENT_BUILD_ID; }

} // namespace ascent
