/*
 * Stores the answer before echoing it, so the report shows the value as target holds it.
 */
#include "io/prompt.h"

#include "io/channel.h"

void prompt_real(const char* prompt, R& target, bool echo) {
    write_text(Con, prompt);
    end_write(Con);
    target = read_real(StdIn);
    skip_line(StdIn);
    if (echo) {
        write_text(Report, prompt);
        write_real(Report, target, 6, 3);
        end_line(Report);
    }
}
