// Text channels: a 256-byte buffer bound to a standard handle or a named
// file, CR LF line ends, and write-through for the standard handles so that
// prompts and report lines keep their order on standard output. Every
// operation stops the program with its run-time error code when it fails.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "io/number_format.h"
#include "io/real.h"

enum class ChannelMode : uint8_t { closed, input, output };

struct TextChannel {
    int fd = -1;
    ChannelMode mode = ChannelMode::closed;
    bool write_through = false; // bound to a standard handle
    dev_t dev = 0;              // identity of a named file, for the sharing rule
    ino_t ino = 0;
    int pos = 0; // fill position (output) or read position (input)
    int end = 0; // end of the valid bytes (input)
    unsigned char buf[256];
};

// The program's channels.
extern TextChannel Report;  // standard output, or the report file
extern TextChannel Con;     // standard output, for the prompts
extern TextChannel StdIn;   // the answers
extern TextChannel Plot[4]; // speed.dat, height.dat, accel.dat, dynpres.dat
extern TextChannel Profile; // s1.dat
extern TextChannel Consts;  // const_n.pas

// The report's degree, plus-minus and superscript-two bytes, chosen at
// start-up: Windows-1252 in a report file, the PC console code page on
// standard output.
extern unsigned char ch_deg, ch_pm, ch_sq;

// Binds the standard channels; called once before anything else.
void init_channels();

void open_write(TextChannel& ch, const char* name);
// An output channel that drops what it is given, for measuring the work of
// a flight without the cost of the operating system's writes.
void open_discard(TextChannel& ch);
void open_read(TextChannel& ch, const char* name);
void close_channel(TextChannel& ch);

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

// Writes out the buffer of every open output channel; used by the run-time
// error stop, so that no computed line is lost.
void flush_all_on_stop();

// Normal end: the standard-handle channels still open write out their text.
void flush_standard_channels();
