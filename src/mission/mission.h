// A session's flights as the mission flies them: the flight that the step
// integrates and, beside it, what the phases and the summary keep of the
// run, what the session keeps from one run for the next, and where the
// flight writes.
#pragma once

#include "flight/flight_state.h"
#include "mission/flight_log.h"
#include "mission/vehicle.h"
#include "numeric/real.h"

namespace ascent::core {

struct Channels;

// The upper stage's mass budget [kg] as the summary and const_n.pas give
// it; whole numbers, as every term is whole or rounded.
struct MassBudget {
    R S3_Mt;       // third stage and payload: the upper stack with the fairing added back
    R S3_Mp;       // mainstage propellant used
    R S3_res;      // reserve propellant
    R S3_deorbit;  // deorbit propellant
    R S3_Ms;       // cutoff mass: dry + unusable + reserve + deorbit
    R S3_U_Mp;     // ullage and RCS propellant
    R S3_Mp_total; // all propellant of the stage: used + unusable + reserve + deorbit
    R SC_M;        // spacecraft mass
};

// What a session keeps from one run for the next: the tuning of maxa
// between runs of one turn time, and the report's running extremes.
struct SessionMemory {
    R turn_time_prev; // [s] turn time of the previous run
    R maxa_prev;      // [rad] maxa of the last run that reached a new orbit
    R h_avg_prev;     // [m] average altitude of that orbit
    R maxa_rec;       // [rad] the maxa that orbit recommends for the next run
    // The largest thrust acceleration and dynamic pressure of every step
    // flown with a report file (or none) since the session began, not only
    // of this flight: the summary prints them so.
    R a_max, t_a_max;   // [m/s^2], [s]
    R Pq_max, t_Pq_max; // [Pa], [s]
};

// The state at the upper stage's cutoff and the orbit elements the step
// computed from it: the caller's orbit is derived from them after the flight.
struct CutoffState {
    R h0, vh, vv, vi; // [m], [m/s] as the step left them
    R sma, ecc;       // [m], [-]
};

struct Mission {
    FlightState fs{};
    Vehicle vehicle{}; // the session's, flown by every run

    // The run
    R turn_time;   // [s] turn time of the current run
    R maxa_deg;    // [deg] maxa of the current run, as answered
    bool has_maxa; // the current run stored its maxa
    R dV_sep;      // [m/s] dV at the last separation
    R F_lift;      // [N] sea-level thrust after the first step
    R a_lift;      // [m/s^2] F_lift over the vehicle mass then
    R m_lift;      // [kg] vehicle mass at ignition
    size_t steps;  // integration steps of the current run, for the bound

    // The last summary: the orbit reached and the mass budget
    R h_avg;            // [m]
    R h_dev;            // [m]
    MassBudget budget;  // of the last summary
    CutoffState cutoff; // of the last run that reached the cutoff

    SessionMemory memory{};

    // Where the flight writes: the report, plot files, profile and
    // constants file, and the flight's numbers
    Channels* io = nullptr;
    FlightLog* log = nullptr;
    bool to_file = false; // the report goes to a file, or nowhere: not to the console
};

} // namespace ascent::core
