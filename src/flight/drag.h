// Drag coefficient of the vehicle as a function of the Mach number.
#pragma once

#include "numeric/real.h"

R drag_coefficient(R M);
