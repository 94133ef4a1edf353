// ascent: the flight core as a library.
//
// A Session is what the console program keeps from one flight to the next:
// the running maxima, the history behind the recommended angle, the report
// and the plot files. Session::fly flies one flight with a turn time and a
// maximum angle of attack and returns its result: completed, or stopped by
// a run-time error, which ends the flight and the session but never the
// caller's process. Sessions share nothing: flights of different sessions
// may run at the same time on different threads, and each gives the bytes
// it would give alone.
//
//     ascent::Session s;                         // the shipped profile; report and files in memory
//     ascent::FlightResult f = s.fly(6, "20");   // "20" is read as if typed
//     if (f.outcome == ascent::Outcome::completed)
//         std::printf("perigee %s km\n", f.summary->perigee_km.text.c_str());
//     else if (f.outcome == ascent::Outcome::stopped)
//         std::printf("run-time error %d\n", f.stop->code);
//     s.close();                                 // as the answer -1
//     std::string report = s.report();
//
// Errors. What the program meets as a run-time error is data, never an
// exception: a flight's result has Outcome::stopped and its Stop (a number
// the program cannot read, 106, or beyond the double range, 205, an
// arithmetic fault, a file that cannot be opened or written), and so have
// stop() and close(); read_number gives its Stop the same way. Two kinds of
// exception remain, both thrown before the session writes anything, which
// leave the session as it was. std::invalid_argument is an argument that is
// no answer at all, which the program would never see: a text without any
// token (at the prompt the program goes on to the next line), and close()
// with an answer that is not negative; and a Vehicle that cannot fly, which
// the session's constructor (and so ascent::fly) refuses, naming the field,
// before it opens or writes anything. std::logic_error is fly() on a
// session that flies no more, moved from or over (see Session).
// An exception from the caller's ask_maxa, or a flight out of memory
// (std::bad_alloc), goes on to the caller after the session has written out
// what the flight had computed, as after a stop; the session is then over.
//
// Floating point and SIGFPE. A flight runs under settings of its own,
// whatever the caller's: extended precision, rounding to nearest, no flush
// to zero, and only invalid operation, division by zero and overflow
// trapping, in the x87 unit and SSE alike. The caller's settings (traps,
// rounding, precision, flags) are back when the flight returns, also after
// a stop.
//
// A flight's arithmetic fault reaches it as SIGFPE, through the library's
// handler, which is SIGFPE's disposition while a flight runs on any thread:
// the first flight to start keeps the caller's disposition and the last one
// to end puts it back, so that between flights the caller's own is in
// place. A flight's fault is its stop even if the thread blocks SIGFPE (it
// is unblocked during the flight). A SIGFPE that no flight raised (sent
// with kill, raise or sigqueue, even to a thread in a flight, or a fault of
// a thread outside any flight) meets the caller's disposition as the kernel
// would deliver it: the caller's handler runs, with its mask; the default
// action ends the process; an ignored SIGFPE is dropped if it was sent and
// ends the process if it was a fault.
//
// Change SIGFPE's disposition (sigaction, Python's signal.signal or
// faulthandler.enable, another library) only while no flight runs. A change
// while flights run on other threads takes the library's handler away from
// them: until another flight starts, a fault of a flight under way goes to
// the new disposition instead of stopping the flight (the default action
// ends the process; a handler that returns sees the fault again, forever).
// The next flight to start keeps the new disposition as the caller's and
// puts the library's handler back, and the last flight to end leaves the
// new one in place. A child forked while flights run has the caller's
// disposition in place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ascent {

// A number given to a flight: a value, or the text a user would type at the
// prompt, which is then read exactly as the program reads an answer
// (leading blanks skipped, the token converted to extended precision, then
// stored as a double; a malformed token stops the flight with code 106, a
// value beyond the double range with 205, where the program reads it). A
// text without any token is a std::invalid_argument.
class Number {
public:
    Number(double value) : v(value) {}
    Number(int value) : v(value) {}
    Number(const char* text) : is_text_(true), t(text) {}
    Number(std::string text) : is_text_(true), t(std::move(text)) {}
    bool is_text() const { return is_text_; }
    double value() const { return v; }
    const std::string& text() const { return t; }

private:
    bool is_text_ = false;
    double v = 0;
    std::string t;
};

// One record of the booster thrust profile.
struct ThrustRecord {
    double t_s; // time since ignition
    double F_N; // vacuum thrust of one booster
};

// The records of the shipped thrust profile, data/s1.dat, built into the
// library.
std::vector<ThrustRecord> shipped_thrust();

// The booster thrust profile: a file, opened and read by every flight as
// the program reads "s1.dat", or records in memory, read as a file holding
// their exact values would be. A default Profile is the shipped profile's
// records (Profile::shipped()), which fly as the program flies the file
// data/s1.dat, from any folder; the console program reads the file s1.dat
// of its current folder (Profile::file("s1.dat")).
struct Profile {
    static Profile file(std::string path) {
        Profile p;
        p.in_memory = false;
        p.path = std::move(path);
        p.thrust.clear();
        return p;
    }
    static Profile records(std::vector<ThrustRecord> r) {
        Profile p;
        p.thrust = std::move(r);
        return p;
    }
    static Profile shipped() { return Profile{}; }
    bool in_memory = true;
    std::string path;
    std::vector<ThrustRecord> thrust = shipped_thrust();
};

// Where the report goes: nowhere, to standard output (the console
// program's report when no file is named: console characters, no plot
// files, no extremes in the summary), to a named file, or to memory. With
// anything but the console, a session writes what the program writes with
// a report file.
enum class ReportTo { none, console, file, memory };

// Where the four plot files (speed.dat, height.dat, accel.dat, dynpres.dat;
// only when the report is not on the console) and const_n.pas go.
enum class FilesTo { none, folder, memory };

// The vehicle a session flies: every mass, thrust, exhaust velocity and
// size an engineer may change, with the unit in each name. The values
// given here are the vehicle the program flies; a session built with them
// gives the program's bytes. Each is stored as a double: where the flight
// computes with an extended value, the double nearest it (as written here)
// stands for the extended value itself, and any other value is taken as
// given. A derived value (the main engine's build-up rate, the ullage
// propellant, the circular speed at the target altitude, the propellant at
// ignition) follows from these.
//
// A vehicle that cannot fly is refused by the session's constructor before
// it writes anything: std::invalid_argument naming the field (a negative
// mass, an exhaust velocity, thrust, size or time that is not positive, a
// scale factor that is not positive, a propellant larger than its stage).
struct Vehicle {
    // Stacks at ignition, each with all it carries
    double upper_stack_mass_kg = 124081; // upper stage, spacecraft, fairing and interstage
    double core_mass_kg = 1074288;       // core stage with its propellant and inert mass
    double boosters_mass_kg = 1458480;   // both boosters with their propellant
    // Frontal areas: pi d^2 / 4 per body, with corrections
    double core_diameter_m = 8.407;
    double stack2_area_correction_m2 = 2.073; // added to the core's area with the boosters gone
    double booster_diameter_m = 5.2883;
    double booster_area_correction_m2 = -0.038; // per booster

    // Core stage
    double core_vacuum_thrust_N = 9123657.696;            // all core engines
    double core_exhaust_velocity_m_s = 4419.86;           // effective, in vacuum
    double core_nozzle_exit_area_m2 = 16.673713298791018; // all core engines
    double core_inert_mass_kg = 115314;                   // dry, with the tail-off propellant
    double core_tail_off_propellant_kg = 1236;            // burnt as the thrust falls to zero
    double fairing_mass_kg = 9707;                        // payload fairing, jettisoned at 330 s

    // Boosters (each of the two)
    double booster_propellant_kg = 632489;
    double booster_exhaust_velocity_m_s = 2605.4;
    double booster_nozzle_exit_diameter_m = 3.8748;
    double booster_separation_time_s = 128.4; // since ignition

    // Upper stage
    double interstage_mass_kg = 4581;          // stays with the core stage
    double main_thrust_N = 110093;             // main engine, vacuum
    double main_exhaust_velocity_m_s = 4535.6; // main engine
    double main_nozzle_exit_diameter_m = 2.1463;
    double main_build_up_time_s = 2.6;    // thrust rising linearly to full
    double main_propellant_kg = 15591;    // mainstage propellant allotment
    int dry_mass_kg = 3831;               // whole kilograms, as const_n.pas prints them
    int unusable_propellant_kg = 1089;    // whole kilograms, as const_n.pas prints them
    double ullage_rcs_propellant_kg = 71; // ullage and RCS propellant carried to orbit
    double ullage_thrust_N = 16012;       // all four ullage motors
    double ullage_exhaust_velocity_m_s = 2873.3;
    double ullage_nozzle_exit_diameter_m = 0.04; // each of the four

    // The orbit aimed at: the upper stage burns to the circular speed there
    double target_altitude_m = 200000;

    // Scale factors, 1 for the vehicle as it is: the drag coefficient at
    // every Mach number, the air density at every altitude, and the
    // boosters' thrust profile (at the same exhaust velocity, so that the
    // propellant burnt scales with it).
    double drag_coefficient_scale = 1;
    double air_density_scale = 1;
    double booster_thrust_scale = 1;
};

struct SessionOptions {
    Profile profile;
    ReportTo report = ReportTo::memory;
    std::string report_path; // for ReportTo::file, as the user would type it
    FilesTo files = FilesTo::memory;
    std::string folder;    // for FilesTo::folder; empty is the current folder
    bool telemetry = true; // keep every telemetry line as numbers
    Vehicle vehicle;       // the vehicle every flight of the session flies
};

// A run-time error stop: the code ("Runtime error N"), the code location
// of the message, and the last telemetry line written before it, if any.
struct Stop {
    int code = 0;
    uintptr_t where = 0;
    bool has_last_line = false;
    double time_s = 0;     // t of the last telemetry line
    double altitude_m = 0; // h0 of that line
    std::string time_text; // as the line prints them
    std::string altitude_text;
};

// A text read as the program reads a typed answer, as a Number's text is
// (the same reader: the token to extended precision, then stored as a
// double), without a session: the value stored, or the stop reading raises
// (106 for a malformed token, 205 beyond the double range; without a last
// line). A text without any token is a std::invalid_argument.
struct Reading {
    double value = 0; // 0 with a stop
    std::optional<Stop> stop;
};
Reading read_number(const std::string& text);

// One telemetry line at full precision (each value rounded once to a
// double), the angles in degrees. A step back (when the flight homes in on
// an altitude, and before the upper stage cutoff) replaces the lines at or
// after the time it returns to; they stay, marked.
struct TelemetryRow {
    double time_s, thrust_accel_m_s2, inertial_speed_m_s, altitude_m, range_m;
    double alpha_deg, beta_deg, theta_deg, dynamic_pressure_Pa, mass_kg;
    bool replaced;
};

// An event line of the report (or the lift-off), after the telemetry line
// `row`, at that line's time. name: "liftoff", "pitch_over", "end_turn",
// "booster_sep", "fairing", "core_cutoff", "core_sep", "ignition",
// "mainstage", "cutoff", "separation", and "long_increment" for a profile
// interval over one second.
struct Event {
    double time_s;
    std::string name;
    size_t row;
};

// The upper stage's mass budget as the summary and const_n.pas give it.
struct MassBudget {
    double S3_Mt, S3_Mp, S3_res, S3_deorbit, S3_Ms, S3_U_Mp, S3_Mp_total, SC_M; // [kg]
};

// A value both as a number and as the report prints it (without the
// padding blanks).
struct Value {
    double value = 0;
    std::string text;
};

struct Summary {
    Value perigee_km, apogee_km, average_km, spread_km; // average altitude and its +-
    Value delta_v_m_s;                                  // whole flight, vacuum and zero gravity
    Value sc_m_kg;                                      // spacecraft mass
    Value remaining_propellant_kg;                      // in the upper stage at orbit
    Value recommended_maxa_deg;                         // for the next flight
    Value max_q_pa, t_max_q_s;                          // this flight's own largest
    Value max_accel_m_s2, t_max_accel_s;
    MassBudget budget;
};

enum class Outcome {
    completed, // reached the summary
    refused,   // a turn time from 0 up to 1 s: the error line, no flight
    ended,     // a negative turn time: the session is closed
    stopped,   // a run-time error; the session is over
    no_orbit,  // the step bound ended the flight; the session goes on
};

// Every flight ends. The upper stage burns until it passes the circular
// speed at the target altitude, and a vehicle too weak for that (a main
// engine of a few newtons, say) would fly on for ever; so a flight ends
// after max_steps integration steps, as Outcome::no_orbit, whatever it is
// doing then. The steps are mostly of one second, so the bound is about 28
// hours of flight; the program's own vehicle reaches its orbit in under
// 700 steps, and every flight that ends within the bound is flown and
// written exactly as without it. A flight at the bound has written the
// telemetry lines of its max_steps steps and nothing after them (no event,
// no summary, no const_n.pas), keeps at most max_steps telemetry rows, and
// leaves the session open for the next answer, as after a completed flight.
constexpr size_t max_steps = 100000;

// Where a flight that the step bound ended had got to: its last telemetry
// line.
struct NoOrbit {
    size_t steps = 0;      // max_steps
    double time_s = 0;     // t of the last telemetry line
    double altitude_m = 0; // h0 of that line
    double inertial_speed_m_s = 0;
    std::string time_text; // as the line prints them
    std::string altitude_text;
};

// The orbit at the upper stage's cutoff, in the plane of the flight: the
// state the engine left and the Kepler orbit it defines about a spherical
// Earth of radius earth_radius_m. Its perigee and apogee altitudes (radius
// less earth_radius_m) are the summary's to the summary's printed digits:
// the summary's are those of the same orbit after the coast to separation.
// A period of HUGE_VAL is an orbit that is not closed.
struct Orbit {
    double radius_m; // from the Earth's centre
    double inertial_speed_m_s;
    double flight_path_angle_deg; // of the inertial velocity above the local horizontal
    double semi_major_axis_m;
    double eccentricity;
    double period_s;
    double perigee_radius_m, apogee_radius_m; // from the Earth's centre
    double earth_radius_m;                    // the sphere altitudes are measured from
};

struct FlightResult {
    Outcome outcome = Outcome::completed;
    double turn_time_s = 0, maxa_deg = 0; // as stored
    bool has_maxa = false;                // an angle was stored: not for a stop that reading it raised
    std::optional<Stop> stop;
    std::optional<NoOrbit> no_orbit; // for Outcome::no_orbit
    std::optional<Summary> summary;
    std::optional<Orbit> orbit; // for a completed flight
    std::vector<TelemetryRow> telemetry;
    std::vector<Event> events;
    // Filled by ascent::fly only: the report and files of its session.
    std::string report;
    std::map<std::string, std::string> files;
};

class Session {
public:
    // Opens the report and the plot files and writes the report header. A
    // failure (a report in a folder that does not exist, a report named
    // like a plot file or like the profile, ...) is a stop: stop() has it
    // and the session flies nothing.
    explicit Session(SessionOptions options = {});
    // Writes out what is still buffered and releases the files, without
    // the closing answer (see close).
    ~Session();
    // A moved-from session holds none: is_open() is false, stop() is
    // empty, report() is "" and files() is empty, close() does nothing and
    // returns no stop, fly() throws std::logic_error. A session assigned to
    // it makes it that session.
    //
    // A session is over once closed, ended by a negative turn time, stopped
    // (also at its start) or left by an exception of ask_maxa: is_open() is
    // false, stop() holds the stop that ended it (if any), report() and
    // files() keep all that was written, close() does nothing (whatever the
    // answer) and returns stop(), fly() throws std::logic_error.
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;

    // One answer to "Turn time (s)? ": a flight for 1 s or more, the error
    // line for 0 up to 1 s, the end of the session for a negative one. The
    // angle is known before the flight: a text is read before it flies, and
    // a stop reading it raised is met where the program asks for the angle.
    FlightResult fly(const Number& turn_time, const Number& maxa);
    // The same, with the angle asked in the middle of the flight, after the
    // booster phase, as the console program asks it: ask returns the value
    // read. It runs inside the flight; a stop it raises is the flight's.
    FlightResult fly(const Number& turn_time, const std::function<long double()>& ask_maxa);

    // Ends the session as a negative answer does (echoed into a report
    // file) and closes the report and files.
    std::optional<Stop> close(const Number& answer = -1.0);

    bool is_open() const;
    const std::optional<Stop>& stop() const;
    // The report and files written so far, when they go to memory.
    const std::string& report() const;
    std::map<std::string, std::string> files() const;

    struct State; // opaque

private:
    Session(SessionOptions options, FlightResult* reuse);
    std::unique_ptr<State> s;
    friend void fly(const Number&, const Number&, const SessionOptions&, FlightResult&);
};

// One flight of a fresh session, report and files in memory, closed with
// the answer -1: the result carries the report and the files.
FlightResult fly(const Number& turn_time, const Number& maxa, const Profile& profile = Profile{},
                 const Vehicle& vehicle = Vehicle{});
// One flight of a fresh session with these options, closed with the answer
// -1 unless it stopped, into an earlier result whose buffers (report, files,
// telemetry) it reuses: a loop of flights into one result takes no new
// memory after the first. What goes to memory is in the result.
void fly(const Number& turn_time, const Number& maxa, const SessionOptions& options, FlightResult& into);

// ---- What each value is called ---------------------------------------------
//
// The names the Python module and the tools' CSV files give the values of a
// result and of a vehicle, with their units and what they are, from their
// one table in the library, in the order the export writes them.

// A field of Vehicle: its name (the member's, its unit in it), the unit,
// what it is, and its member: real for a double, whole for the two whole
// kilograms held as int (the other one is null). Its default is Vehicle{}'s.
struct VehicleField {
    const char* name;
    const char* unit;
    const char* doc;
    double Vehicle::*real;
    int Vehicle::*whole;
};
// Every field, in the record's order.
const std::vector<VehicleField>& vehicle_fields();

// What a session's constructor checks: throws std::invalid_argument naming
// the field for a vehicle that cannot fly.
void check_vehicle(const Vehicle& vehicle);

// A summary value of Summary, a column of TelemetryRow (in the order of a
// telemetry line) and a value of the mass budget.
struct SummaryField {
    const char* name;
    const char* unit;
    const char* doc;
    Value Summary::*member;
};
struct TelemetryField {
    const char* name;
    const char* unit;
    const char* doc;
    double TelemetryRow::*member;
};
struct BudgetField {
    const char* name; // as const_n.pas names it; in kg
    double MassBudget::*member;
};
constexpr size_t summary_value_count = 12;   // summary_fields().size()
constexpr size_t telemetry_value_count = 10; // telemetry_fields().size()
const std::vector<SummaryField>& summary_fields();
const std::vector<TelemetryField>& telemetry_fields();
const std::vector<BudgetField>& budget_fields();

// The launch site's gravity acceleration [m/s^2] that the flight computes
// with.
double launch_gravity_m_s2();

// ---- The printed maxima ------------------------------------------------------

// A flight's largest dynamic pressure and thrust acceleration as its
// telemetry lines print them (to one decimal, without the blanks): what a
// reader of the report takes as them, also for a flight that stopped.
// name is the summary value it stands for (max_q_pa, max_accel_m_s2).
struct PrintedMaximum {
    const char* name;
    std::string text;
};
constexpr size_t printed_maximum_count = 2;
// Their names, in their order.
const std::vector<std::string>& printed_maximum_names();
// Empty without a telemetry line.
std::vector<PrintedMaximum> printed_maxima(const std::vector<TelemetryRow>& telemetry);

// ---- A batch of flights ------------------------------------------------------

// One flight of a batch: its two answers and what it flies (null for the
// shipped profile and the default vehicle). Plans that point at the same
// profile and vehicle share one copy of them; what they point at must stay
// unchanged until fly_many returns.
struct Plan {
    Number turn_time, maxa;
    const Profile* profile = nullptr;
    const Vehicle* vehicle = nullptr;
};

// What a batch keeps of a flight: its answers and outcome, the stop's code,
// the last telemetry line before a stop (or before the step bound ended the
// flight), the summary's values and texts, the printed maxima and the
// orbit. Each flight is one of a fresh session, report and files nowhere,
// closed with the answer -1: the values are those of ascent::fly, and the
// summary holds the extremes a report file's does. The texts are kept one
// after the other in one string: a Summary would take three times the
// memory, and a batch may be of millions.
struct FlightRow {
    Outcome outcome = Outcome::stopped;
    double turn_time_s = 0, maxa_deg = 0;
    bool has_maxa = false; // as FlightResult::has_maxa
    int stop_code = 0;     // 0 without a stop
    bool has_last_line = false;
    double last_time_s = 0, last_altitude_m = 0; // of that line
    bool completed = false;                      // the summary's values and texts are there
    double values[summary_value_count] = {};     // in summary_fields()'s order
    bool has_maxima = false;                     // a telemetry line was written
    std::optional<Orbit> orbit;

    std::string_view summary_text(size_t k) const { return text(k); }
    std::string_view last_time_text() const { return text(summary_value_count); }
    std::string_view last_altitude_text() const { return text(summary_value_count + 1); }
    // In printed_maxima()'s order.
    std::string_view maximum_text(size_t k) const { return text(summary_value_count + 2 + k); }

    // Where each text ends in texts.
    uint16_t ends[summary_value_count + 2 + printed_maximum_count] = {};
    std::string texts;
    std::string_view text(size_t k) const {
        const size_t start = k ? ends[k - 1] : 0;
        return std::string_view(texts).substr(start, ends[k] - start);
    }
};

// The row of a flight's result (of a session whose telemetry is kept, for
// the printed maxima), into row, whose buffer it reuses.
void keep_row(FlightRow& row, const FlightResult& result);

struct BatchOptions {
    int threads = 1; // at most one per plan; fewer if the system starts fewer
    // Asked on the calling thread every poll while the flights run (not
    // when the calling thread flies them itself, for want of threads):
    // true stops the batch. The flights under way are flown to their end;
    // the rows are then those of every plan before the first left unflown.
    std::function<bool()> stop;
    unsigned poll_ms = 100;
};

// The plans flown on threads of the batch's own, a row per plan in the
// plans' order; fewer when stop ended the batch. A vehicle that cannot fly
// is std::invalid_argument before any flight; an exception of a flight
// (std::bad_alloc) ends the batch and goes on to the caller.
std::vector<FlightRow> fly_many(const std::vector<Plan>& plans, const BatchOptions& options = {});

// ---- The thrust profile's check ----------------------------------------------

// The records of a profile file's bytes as a flight reads them: two numbers
// separated by any blanks or line ends, the rest of the line skipped, up to
// the end of the data or a Ctrl-Z. Reading stops at a record a flight could
// not read (a number it reads as no finite double, or a token over 255
// characters); then stopped is true, with the line (LF, CR LF or a lone CR
// ends one) and the token where it stopped (empty at the end of the data).
struct ProfileReading {
    std::vector<ThrustRecord> records;
    bool stopped = false;
    size_t line = 0;
    std::string token;
};
ProfileReading read_profile(std::string_view data);

// What a tool checks before its first flight, so that a profile the
// program cannot fly is named with what is wrong with it instead of a
// run-time error in the middle of the work: the records read as above,
// times increasing from above 0, up to the booster separation of the
// vehicle. error is one line ("thrust profile NAME: ...", NAME as given),
// empty for a profile that flies; records are then those the flight flies
// (none with an error).
struct ProfileCheck {
    std::vector<ThrustRecord> records;
    std::string error;
};
ProfileCheck check_profile(const std::string& data, const std::string& name, const Vehicle& vehicle = Vehicle{});

// The text of a stop as the console program writes it on standard error.
std::string stop_message(const Stop& stop);

// Identifies this build of the library (its version and compiler), so that
// results of different builds are never mixed.
const char* build_id();

} // namespace ascent
