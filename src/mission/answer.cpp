/*
 * Stands in for typed answers by storing values passed in, and writes out buffered output files.
 */
#include "io/channel.h"
#include "mission/mission.h"
#include "mission/phases.h"

namespace ascent::core {

void take_answer(Mission& m, const char* prompt, R& target, X answer) {
    target = answer;
    if (m.to_file) {
        TextChannel& Report = m.io->Report;
        write_text(Report, prompt);
        write_real(Report, target, 6, 3);
        end_line(Report);
    }
}

// Skips channels not open for output and those whose text is written through already.
void write_out_files(Channels& io) {
    for (TextChannel* ch : {&io.Report, &io.Plot[0], &io.Plot[1], &io.Plot[2], &io.Plot[3]})
        if (ch->mode == ChannelMode::output && !ch->write_through) write_out(*ch);
}

} // namespace ascent::core
