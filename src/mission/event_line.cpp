#include "mission/event_line.h"

#include "io/channel.h"

void event_line(const char* text) {
    write_text(Report, text);
    end_line(Report);
}

void event_line(const char* stage, const char* text) {
    write_text(Report, stage);
    event_line(text);
}
