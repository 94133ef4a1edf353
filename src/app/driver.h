// The program driver: start-up, the turn-time loop, shut-down, and the
// prompt through which every number is asked of the user.
#pragma once

#include "io/real.h"

void start_up();
void shut_down();
void prompt_real(const char* prompt, R& target);

// The whole dialogue; returns the exit code of a normal end.
int run_program();
