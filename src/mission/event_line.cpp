#include "mission/event_line.h"

#include "flight/flight_state.h"
#include "io/channel.h"

namespace ascent::core {

void log_event(FlightState& fs, const char* key) {
    if (fs.log) log_event(*fs.log, key);
}

void event_line(FlightState& fs, const char* key, const char* text) {
    write_text(fs.io->Report, text);
    end_line(fs.io->Report);
    log_event(fs, key);
}

void event_line(FlightState& fs, const char* key, const char* stage, const char* text) {
    write_text(fs.io->Report, stage);
    event_line(fs, key, text);
}

} // namespace ascent::core
