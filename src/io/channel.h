// Text channels: a 256-byte buffer bound to a standard handle, a named file
// or memory, CR LF line ends, and write-through for the standard handles so
// that prompts and report lines keep their order on standard output. Every
// operation that fails raises the run-time error stop with its code.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "io/number_format.h"
#include "numeric/real.h"

namespace ascent::core {

enum class ChannelMode : uint8_t { closed, input, output };

struct ChannelSet;

struct TextChannel {
    int fd = -1;
    ChannelMode mode = ChannelMode::closed;
    bool write_through = false; // bound to a standard handle
    dev_t dev = 0;              // identity of a named file, for the sharing rule
    ino_t ino = 0;
    ChannelSet* set = nullptr;   // the channels an open is checked against
    std::string* sink = nullptr; // output kept in memory
    const char* text = nullptr;  // input from memory
    size_t text_len = 0, text_pos = 0;
    int pos = 0; // fill position (output) or read position (input)
    int end = 0; // end of the valid bytes (input)
    unsigned char buf[256];
};

// The channels open together, so that a stop can write them all out and an
// open can honour the sharing rule (a file open for writing is not opened a
// second time, and one open for reading is not opened for writing), and one
// input file that nothing may be written onto although it is not open: the
// thrust profile, which the report, plot files or constants file would
// otherwise destroy when they are truncated.
struct ChannelSet {
    TextChannel* open[32];
    int n_open = 0;
    bool kept = false;
    dev_t kept_dev = 0;
    ino_t kept_ino = 0;
};

// Where an output channel goes: nowhere, to memory (the sink is emptied
// first, as a file is truncated), to a named file, or to standard output.
struct OutputTarget {
    enum class Kind : uint8_t { discard, memory, file, console };
    Kind kind = Kind::discard;
    std::string path;
    std::string* sink = nullptr;
};
// The channels of one session of flights: the report, the four plot files
// (speed.dat, height.dat, accel.dat, dynpres.dat), the thrust profile and
// the constants file, and the report's degree, plus-minus and
// superscript-two bytes: Windows-1252 in a report file, the PC console code
// page on standard output.
struct Channels {
    TextChannel Report, Plot[4], Profile, Consts;
    unsigned char ch_deg = 0, ch_pm = 0, ch_sq = 0;
    OutputTarget consts_to; // where each flight writes const_n.pas
    ChannelSet set;

    Channels() {
        for (TextChannel* ch : {&Report, &Plot[0], &Plot[1], &Plot[2], &Plot[3], &Profile, &Consts}) ch->set = &set;
    }
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
};

void open_target(TextChannel& ch, const OutputTarget& to);

// Keeps the file at path, if there is one, from being opened for writing.
void keep_unwritten(ChannelSet& set, const char* path);

// Binds descriptors 0, 1 and 2 to /dev/null where they are closed, so that
// no file opened later takes their numbers.
void bind_closed_standard_handles();

// Standard input, output for prompts, or the report on standard output.
void open_standard(TextChannel& ch, ChannelMode mode);
void open_write(TextChannel& ch, const char* name);
// An output channel kept in memory: what it writes out is appended to sink.
void open_memory(TextChannel& ch, std::string* sink);
// An output channel that drops what it is given.
void open_discard(TextChannel& ch);
void open_read(TextChannel& ch, const char* name);
// An input channel reading the bytes text[0..n), which outlive it.
void open_text(TextChannel& ch, const char* text, size_t n);
void close_channel(TextChannel& ch);
// An output channel that keeps nothing: what it is given need not even be
// formatted.
inline bool discarding(const TextChannel& ch) { return ch.fd < 0 && !ch.sink && ch.mode == ChannelMode::output; }

// Writes out the buffer of an output channel now (a file is otherwise
// written only in full blocks and when closed).
void write_out(TextChannel& ch);

void write_text(TextChannel& ch, const char* text, int width = 0);
void write_char(TextChannel& ch, unsigned char c, int width = 0);
void write_real(TextChannel& ch, X value, int w, int d, int P = P_double);
void write_int(TextChannel& ch, int64_t value, int w);
void end_line(TextChannel& ch);
void end_write(TextChannel& ch);

X read_real(TextChannel& ch);
// The rest of the current line, at most 255 bytes, NUL-terminated into out
// (which holds at least 256 bytes); returns its length.
int read_text(TextChannel& ch, char* out);
void skip_line(TextChannel& ch);

// Writes out the buffer of every open output channel of the set, first
// before the others, ignoring failures; used by the run-time error stop, so
// that no computed line is lost. With files_only, the channels bound to a
// standard handle keep their text for later.
void flush_all_on_stop(ChannelSet& set, TextChannel* first, bool files_only);

// Normal end: the standard-handle channels still open write out their text.
void flush_standard_channels(ChannelSet& set);

} // namespace ascent::core
