/*
 * Puts one question to the console and returns one real answer, leaving the input at the next
 * line.
 */
#include "app/prompt.h"

namespace ascent::core {

X ask_real(Console& c, const char* prompt) {
    write_text(c.Con, prompt);
    end_write(c.Con);
    const X answer = read_real(c.StdIn);
    skip_line(c.StdIn);
    return answer;
}

} // namespace ascent::core
