// The three flight phases of one run, in the order a session calls them,
// and the summary that ends the last one.
#pragma once

#include <cstddef>

#include "numeric/real.h"

namespace ascent::core {

struct FlightState;

// One record of the booster thrust profile: time [s] and vacuum thrust of
// one booster [N].
struct ThrustRecord {
    double t, F;
};

// The booster thrust profile: a file opened by name at every flight, or
// records in memory, read as the file's numbers would be.
struct ProfileSource {
    const char* path = nullptr;
    const ThrustRecord* records = nullptr;
    size_t n = 0;
};

// What a session keeps from one run for the next: the tuning of maxa
// between runs of one turn time.
struct SessionMemory {
    R turn_time_prev; // [s] turn time of the previous run
    R maxa_prev;      // [rad] maxa of the last run that reached a new orbit
    R h_avg_prev;     // [m] average altitude of that orbit
};

constexpr const char* turn_time_prompt = "Turn time (s)? ";
constexpr const char* maxa_prompt = "Maximum angle of attack (degrees)? ";

// Stores an answer into target and, with a report file, copies the prompt
// and the answer into the report: the report then records every answer.
void take_answer(FlightState& fs, const char* prompt, R& target, X answer);

struct Channels;
// Writes out the report and the plot files when they go to files or
// memory: whenever the user is asked for an answer, what was computed so
// far is there to be read.
void write_out_files(Channels& io);

void booster_phase(FlightState& fs, const ProfileSource& profile);
// maxa_deg: the answer to the angle's prompt, as read.
void core_stage_phase(FlightState& fs, X maxa_deg);
void upper_stage_phase(FlightState& fs, SessionMemory& memory);
void mission_summary(FlightState& fs, SessionMemory& memory, X dV_stage);

} // namespace ascent::core
