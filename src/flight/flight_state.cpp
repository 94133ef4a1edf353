/*
 * Defines the global flight state; the empty braces keep both scale factors at 1.
 */
#include "flight/flight_state.h"

FlightState fs{};
