// The one way a number is asked of the user: a prompt on the console and
// the answer from standard input.
#pragma once

#include "io/real.h"

// Writes the prompt on Con, reads a real into target and discards the rest
// of the line. With echo, prompt and answer are copied into the report too:
// a report file then records every answer, including a refused one, while
// the console already shows what was typed.
void prompt_real(const char* prompt, R& target, bool echo);
