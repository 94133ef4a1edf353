/*
 * Repeats flight_step until a time or an altitude is reached, adjusting dt for the final step.
 */
#include "flight/run_drivers.h"

#include "flight/flight_state.h"
#include "flight/step.h"

namespace ascent::core {

void run_for(FlightState& fs) {
    while (fs.tleft > fs.dt) {
        flight_step(fs);
        fs.tleft = fs.tleft - fs.dt;
    }
    // With tleft = 2.5 and dt = 1, two full steps leave 0.5 for this one.
    fs.dt = fs.tleft;
    flight_step(fs);
}

void run_to_altitude(FlightState& fs) {
    do {
        flight_step(fs);
        fs.tleft = fs.tleft - fs.dt;
    } while (!(fs.h0 > fs.h_stop));
    fs.dt = -fs.dt;
    flight_step(fs);
    fs.tleft = fs.tleft - fs.dt;
}

} // namespace ascent::core
