// The contract of R, on which every formula of the program rests: an
// expression is evaluated in extended precision and rounded once, to
// nearest with ties to even, when it is stored; and no comparison of reals
// lets a NaN through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numeric/real.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

// Quiet equality does not compile for R; same() is the comparison to use.
template <class A, class B>
concept QuietEquality = requires(A a, B b) {
    a == b;
}
|| requires(A a, B b) { a != b; };
static_assert(!QuietEquality<R, double>);
static_assert(!QuietEquality<double, R>);
static_assert(!QuietEquality<R, R>);
static_assert(!QuietEquality<R, int>);

TEST(Real, ExpressionIsRoundedOnceWhenStored) {
    const X tiny = std::ldexp(1.0L, -60);
    const R one = 1.0;
    // In double arithmetic 1 + 2^-60 would already be 1.
    const R kept = one + tiny - one;
    EXPECT_EQ(kept.value(), std::ldexp(1.0, -60));

    const struct {
        X value;
        double stored;
    } cases[] = {
        {1 + std::ldexp(1.0L, -53), 1.0},                                              // tie, to even
        {1 + 3 * std::ldexp(1.0L, -53), 1 + std::ldexp(1.0, -51)},                     // tie, to even
        {1 + std::ldexp(1.0L, -53) + std::ldexp(1.0L, -63), 1 + std::ldexp(1.0, -52)}, // above the tie
        {-1 - std::ldexp(1.0L, -53), -1.0},
    };
    for (const auto& c : cases) {
        const R r = c.value;
        EXPECT_EQ(r.value(), c.stored) << double(c.value);
        EXPECT_EQ(X(r), X(c.stored)) << "reading widens exactly";
    }
}

TEST(Real, ComparisonWithNanStopsWithInvalidOperation) {
    const struct {
        const char* name;
        bool (*compare)(R, R);
    } cases[] = {
        {"<", [](R a, R b) { return a < b; }},         {">", [](R a, R b) { return a > b; }},
        {"<=", [](R a, R b) { return a <= b; }},       {">=", [](R a, R b) { return a >= b; }},
        {"same", [](R a, R b) { return same(a, b); }}, {"same, NaN right", [](R a, R b) { return same(b, a); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StopInfo st = guarded([&] {
            const R nan = std::numeric_limits<X>::quiet_NaN();
            volatile bool r = c.compare(nan, 1.0);
            (void)r;
        });
        EXPECT_EQ(st.code, 207);
    }
}

} // namespace

} // namespace ascent::core
