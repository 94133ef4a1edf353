/*
 * Evaluates a piecewise drag curve by Mach number, constant at 0.55 from Mach 5 up.
 */
#include "flight/drag.h"

namespace ascent::core {

R drag_coefficient(R M) {
    R cd;
    if (!(M < 5.0)) return 0.55;
    // Picks the unit-wide band: M = 2.3 gives 1.8, rounded to 2, so cd = 0.66.
    switch (round_even(M - 0.5)) {
    case 0:
        cd = 0.4;
        break;
    case 1:
        if (M < 1.4)
            cd = 0.8;
        else
            cd = 0.8 - (M - 1.4) * 0.11 / 0.6;
        break;
    case 2:
        cd = 0.69 - (M - 2) * 0.1;
        break;
    default: // 3 or 4
        cd = 0.59 - (M - 3) * 0.02;
        break;
    }
    return cd;
}

} // namespace ascent::core
