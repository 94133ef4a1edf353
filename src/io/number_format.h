// The two number notations of every report line: Fw.d for reals and Iw for
// integers. Both write into a caller's buffer and return the length.
#pragma once

#include <cstdint>

#include "numeric/real.h"

namespace ascent::core {

// Significant-digit budgets: 17 for values of double type, 21 for the
// extended-precision angle products of the summary.
constexpr int P_double = 17;
constexpr int P_ext = 21;

// Longest text either notation can produce, with its terminating NUL.
constexpr int fmt_max = 300;

int format_fixed(char* out, X x, int w, int d, int P);
int format_int(char* out, int64_t v, int w);

// The same conversion by way of the C library; kept as the reference that
// the fast path is checked against.
int format_fixed_reference(char* out, X x, int w, int d, int P);

} // namespace ascent::core
