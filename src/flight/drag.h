// Drag coefficient of the vehicle as a function of the Mach number.
#pragma once

double drag_coefficient(double M);
