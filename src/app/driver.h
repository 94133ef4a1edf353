// The program driver: start-up, the turn-time loop and shut-down.
#pragma once

void start_up();
void shut_down();

// The whole dialogue; returns the exit code of a normal end.
int run_program();
