// Drag coefficient of the vehicle as a function of the Mach number.
#pragma once

#include "numeric/real.h"

namespace ascent::core {

R drag_coefficient(R M);

} // namespace ascent::core
