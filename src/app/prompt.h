// The console's side of the dialogue: the prompts on standard output and
// the answers from standard input.
#pragma once

#include "io/channel.h"

namespace ascent::core {

struct Console {
    TextChannel StdIn; // the answers
    TextChannel Con;   // standard output, for the prompts
};

// Writes the prompt on Con, reads a real and discards the rest of the line.
X ask_real(Console& c, const char* prompt);

} // namespace ascent::core
