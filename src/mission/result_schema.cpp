/*
 * Turns a value into text by its Notation: format fills the caller's buffer, and printed returns
 * that text without its leading blanks.
 */
#include "mission/result_schema.h"

#include "numeric/real.h"

namespace ascent::core::schema {

int format(char* text, X x, const Notation& n) {
    // Negative decimals select the integer form: {6, -1} gives 2.5 as 2.
    if (n.decimals < 0) return format_int(text, round_even(x), n.width);
    return format_fixed(text, x, n.width, n.decimals, n.precision);
}

std::string printed(X x, const Notation& n) {
    char text[fmt_max];
    const int length = format(text, x, n);
    int i = 0;
    while (i < length && text[i] == ' ') ++i;
    return std::string(text + i, (size_t)(length - i));
}

} // namespace ascent::core::schema
