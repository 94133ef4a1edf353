#include "flight/run_drivers.h"

#include "flight/flight_state.h"
#include "flight/step.h"

void run_for() {
    while (fs.tleft > fs.dt) {
        flight_step();
        fs.tleft = fs.tleft - fs.dt;
    }
    fs.dt = fs.tleft;
    flight_step();
}

void run_to_altitude() {
    do {
        flight_step();
        fs.tleft = fs.tleft - fs.dt;
    } while (!(fs.h0 > fs.h_stop));
    fs.dt = -fs.dt;
    flight_step();
    fs.tleft = fs.tleft - fs.dt;
}
