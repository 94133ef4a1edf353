// The three flight phases of one run, in the order the driver calls them,
// and the summary that ends the last one.
#pragma once

#include "io/real.h"

void booster_phase();
void core_stage_phase();
void upper_stage_phase();
void mission_summary(X dV_stage);
