// The three flight phases of one run, in the order a session calls them,
// and the summary that ends the last one.
#pragma once

#include <cstddef>

#include "numeric/real.h"

namespace ascent::core {

struct Mission;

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

constexpr const char* turn_time_prompt = "Turn time (s)? ";
constexpr const char* maxa_prompt = "Maximum angle of attack (degrees)? ";

// Stores an answer into target and, with a report file, copies the prompt
// and the answer into the report: the report then records every answer.
void take_answer(Mission& m, const char* prompt, R& target, X answer);

struct Channels;
// Writes out the report and the plot files when they go to files or
// memory: whenever the user is asked for an answer, what was computed so
// far is there to be read.
void write_out_files(Channels& io);

// Makes the mission the observer of the flight's steps first.
void booster_phase(Mission& m, const ProfileSource& profile);
// maxa_deg: the answer to the angle's prompt, as read.
void core_stage_phase(Mission& m, X maxa_deg);
void upper_stage_phase(Mission& m);
void mission_summary(Mission& m, X dV_stage);

} // namespace ascent::core
