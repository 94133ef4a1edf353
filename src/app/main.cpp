/*
 * Runs the console dialogue and passes its result on as the process exit code.
 */
#include "app/driver.h"

int main() { return ascent::core::run_program(); }
