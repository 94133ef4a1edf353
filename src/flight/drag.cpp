#include "flight/drag.h"

#include "io/real.h"

double drag_coefficient(double M) {
    R cd;
    if (!(X(M) < 5.0)) return 0.55;
    switch (round_even(X(M) - 0.5)) {
    case 0:
        cd = 0.4;
        break;
    case 1:
        if (X(M) < 1.4)
            cd = 0.8;
        else
            cd = 0.8 - (X(M) - 1.4) * 0.11 / 0.6;
        break;
    case 2:
        cd = 0.69 - (X(M) - 2) * 0.1;
        break;
    default: // 3 or 4
        cd = 0.59 - (X(M) - 3) * 0.02;
        break;
    }
    return cd.value();
}
