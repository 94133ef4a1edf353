#include "flight/flight_state.h"

FlightState fs{};
unsigned char ch_deg, ch_pm, ch_sq;
