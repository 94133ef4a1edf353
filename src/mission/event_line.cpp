/*
 * Writes event lines to the report and then logs them; the staged form prints its name and leaves
 * the rest to the plain one.
 */
#include "mission/event_line.h"

#include "io/channel.h"
#include "mission/mission.h"

namespace ascent::core {

// Does nothing when the flight has no log.
void log_event(Mission& m, const char* key) {
    if (m.log) log_event(*m.log, key);
}

void event_line(Mission& m, const char* key, const char* text) {
    write_text(m.io->Report, text);
    end_line(m.io->Report);
    log_event(m, key);
}

void event_line(Mission& m, const char* key, const char* stage, const char* text) {
    write_text(m.io->Report, stage);
    event_line(m, key, text);
}

} // namespace ascent::core
