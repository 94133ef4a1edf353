// The two number notations of the report: Fw.d for reals (digit budget,
// second rounding, sign, padding) and Iw for integers, and the rounding of
// a real to an integer for the I columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "io/number_format.h"
#include "numeric/real.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

std::string F(X x, int w, int d, int P = P_double) {
    char buf[fmt_max];
    int n = format_fixed(buf, x, w, d, P);
    EXPECT_EQ(n, (int)std::strlen(buf));
    return std::string(buf, (size_t)n);
}

std::string I(int64_t v, int w) {
    char buf[fmt_max];
    int n = format_int(buf, v, w);
    return std::string(buf, (size_t)n);
}

std::string hex(X x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%La", x);
    return buf;
}

// Extended quotient, rounded once: a value of extended type that no double
// can hold, as the product and sum expressions of the report are.
X ext(int64_t num, int64_t den) { return X(num) / X(den); }

struct FixedCase {
    X value;
    int w, d, P;
    const char* text;
};

TEST(FixedNotation, TableOfValues) {
    const X nan = std::numeric_limits<X>::quiet_NaN();
    const X inf = std::numeric_limits<X>::infinity();
    const FixedCase cases[] = {
        // Width is a minimum: blanks in front, never a cut.
        {5.0, 6, 3, 17, " 5.000"},
        {12.5, 6, 3, 17, "12.500"},
        {123.25, 6, 3, 17, "123.250"},
        {-1.0, 6, 3, 17, "-1.000"},
        {5.0, 1, 3, 17, "5.000"},
        {5.0, 0, 3, 17, "5.000"},
        // Exactly halfway between two outputs: away from zero.
        {0.125, 6, 2, 17, "  0.13"},
        {0.25, 4, 1, 17, " 0.3"},
        {-0.125, 6, 2, 17, " -0.13"},
        // Stored doubles just below a halfway point: the 17-digit image ends
        // in 4 followed by nines and rounds up; 2.665 lies just above.
        {2.675, 7, 2, 17, "   2.68"},
        {0.15, 4, 1, 17, " 0.2"},
        {1.005, 4, 2, 17, "1.01"},
        {2.665, 7, 2, 17, "   2.67"},
        // A carry out of the first digit adds a digit.
        {9.996, 6, 2, 17, " 10.00"},
        {0.005, 4, 2, 17, "0.01"},
        {-0.005, 5, 2, 17, "-0.01"},
        {0.95, 1, 0, 17, "1"},
        {99.5, 1, 0, 17, "100"},
        // Fw.0: rounded to an integer, halves away from zero, no point.
        {12345.6, 1, 0, 17, "12346"},
        {2.5, 1, 0, 17, "3"},
        {-0.5, 1, 0, 17, "-1"},
        {0.4, 1, 0, 17, "0"},
        {-0.4, 1, 0, 17, "-0"},
        // Sign bit set and rounded to zero keeps its minus; so does -0.
        {-0.04, 5, 1, 17, " -0.0"},
        {-0.004, 5, 2, 17, "-0.00"},
        {-0.0, 6, 2, 17, " -0.00"},
        {0.0, 6, 2, 17, "  0.00"},
        {0.0, 1, 0, 17, "0"},
        // All digits far below the last decimal: zero.
        {0.0004, 5, 2, 17, " 0.00"},
        {0.004, 4, 2, 17, "0.00"},
        // The text shows the 17-digit image, not the exact binary value:
        // zeros stand for the digits beyond the budget.
        {0.1, 22, 20, 17, "0.10000000000000001000"},
        {1e18, 1, 0, 17, "1000000000000000000"},
        {123456789012345678.0, 1, 0, 17, "123456789012345680"},
        {1180591620717411303424.0L, 1, 0, 17, "1180591620717411300000"},
        {1180591620717411303424.0L, 1, 0, 21, "1180591620717411303420"},
        // Non-finite values: right-aligned words.
        {nan, 6, 3, 17, "   Nan"},
        {-nan, 6, 3, 17, "   Nan"},
        {inf, 6, 3, 17, "  +Inf"},
        {-inf, 6, 3, 17, "  -Inf"},
        {nan, 1, 0, 17, "Nan"},
        {-inf, 0, 2, 17, "-Inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(F(c.value, c.w, c.d, c.P), c.text)
            << "value " << hex(c.value) << " F" << c.w << "." << c.d << " P=" << c.P;
}

// A 4 as the first dropped digit rounds up only when at least four digits
// follow the kept ones, those between it and the second-last are all nines,
// and the second-last is 8 or 9. Each value lies just below its quotient,
// so that its rounding to 17 digits carries and leaves exactly the digits
// of the numerator (a rounding down would keep zeros at the end).
TEST(FixedNotation, FourFollowedByNinesRule) {
    auto below = [](int64_t num, int64_t den) { return std::nextafter(ext(num, den), 0.0L); };
    const struct {
        int64_t num, den;
        const char* text;
    } cases[] = {
        {1498, 1000, "1"},     // only three digits follow the kept one
        {14998, 10000, "2"},   // 4 9 9 8
        {14988, 10000, "2"},   // second-last 8
        {14978, 10000, "1"},   // second-last 7
        {149898, 100000, "1"}, // a non-nine between q and the second-last
        {149998, 100000, "2"}, // 4 9 9 9 8
        {149999, 100000, "2"}, // last digit does not matter
        {-14998, 10000, "-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(F(below(c.num, c.den), 1, 0, 17), c.text) << c.num << "/" << c.den;
    // The same value one decade down, with one decimal.
    EXPECT_EQ(F(below(14998, 100000), 3, 1, 17), "0.2");
    EXPECT_EQ(F(below(14978, 100000), 3, 1, 17), "0.1");
}

// The budget decides the digit string the second rounding starts from: an
// extended value 2^-60 below 0.125 is 0.125 at 17 digits but
// 0.124999999999999999133 at 21.
TEST(FixedNotation, DigitBudgetOfExtendedValues) {
    const X x = 0.125L - std::ldexp(1.0L, -60);
    EXPECT_EQ(F(x, 6, 2, P_double), "  0.13");
    EXPECT_EQ(F(x, 6, 2, P_ext), "  0.12");
    EXPECT_EQ(F(x, 1, 21, P_ext), "0.124999999999999999133");
    EXPECT_EQ(F(x, 1, 21, P_double), "0.125000000000000000000");
    // A carry through all digits of the budget leaves 1 one decade higher.
    const X below_ten = 10.0L - std::ldexp(1.0L, -58);
    EXPECT_EQ(F(below_ten, 1, 0, P_double), "10");
    EXPECT_EQ(F(below_ten, 1, 3, P_double), "10.000");
    EXPECT_EQ(F(below_ten, 1, 20, P_ext), "9.99999999999999999653");
}

TEST(FixedNotation, IntegerNotation) {
    EXPECT_EQ(I(0, 0), "0");
    EXPECT_EQ(I(0, 1), "0");
    EXPECT_EQ(I(42, 0), "42");
    EXPECT_EQ(I(123, 1), "123");
    EXPECT_EQ(I(7, 5), "    7");
    EXPECT_EQ(I(-5, 3), " -5");
    EXPECT_EQ(I(-5, 2), "-5");
    EXPECT_EQ(I(409, 6), "   409");
    EXPECT_EQ(I(INT64_MAX, 1), "9223372036854775807");
    EXPECT_EQ(I(INT64_MIN, 21), " -9223372036854775808");
}

// The I columns: to nearest, ties to even (unlike Fw.0).
TEST(RealToInteger, TiesToEven) {
    const struct {
        X x;
        int64_t n;
    } cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {1.5, 2},
        {-0.5, 0},
        {2.49, 2},
        {2.51, 3},
        {-2.51, -3},
        {409.4999, 409},
        {4503599627370497.5L, 4503599627370498},
        {-9223372036854775808.0L, INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(round_even(c.x), c.n) << hex(c.x);
    EXPECT_EQ(I(round_even(2.5), 6), "     2");
    EXPECT_EQ(I(round_even(3.5), 6), "     4");
    EXPECT_EQ(F(2.5, 1, 0), "3");
}

TEST(RealToInteger, NanOrOutOfRangeIsInvalidOperation) {
    for (X x : {std::numeric_limits<X>::quiet_NaN(), 9223372036854775808.0L, -std::numeric_limits<X>::infinity()}) {
        const StopInfo st = guarded([&] {
            volatile int64_t n = round_even(x);
            (void)n;
        });
        EXPECT_EQ(st.code, 207) << hex(x);
    }
}

// The fast digit generation must agree with the C library's correctly
// rounded conversion everywhere the program can print, and above all on
// values at or next to a rounding boundary.
class FastAgainstReference : public ::testing::Test {
protected:
    int checked = 0, failed = 0;
    void check(X x, int w, int d, int P) {
        char a[fmt_max], b[fmt_max];
        int na = format_fixed(a, x, w, d, P);
        int nb = format_fixed_reference(b, x, w, d, P);
        ++checked;
        if (na == nb && std::memcmp(a, b, (size_t)na) == 0) return;
        if (++failed <= 20)
            ADD_FAILURE() << "value " << hex(x) << " F" << w << "." << d << " P=" << P << ": fast \"" << a
                          << "\" reference \"" << b << "\"";
    }
    // Every d of the program's range and both budgets.
    void check_all(X x, int w = 0) {
        for (int d = 0; d <= 6; ++d) {
            check(x, w, d, P_double);
            check(x, w, d, P_ext);
        }
    }
    void TearDown() override {
        EXPECT_EQ(failed, 0) << "of " << checked;
        EXPECT_GT(checked, 250000);
    }
};

TEST_F(FastAgainstReference, RandomAndBoundaryValues) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> decade(-12.0, 18.0);
    std::uniform_int_distribution<int> dd(0, 6), ww(0, 14), pp(0, 1);
    auto sign = [&](X x) { return (rng() & 1) ? -x : x; };
    auto P = [&] { return pp(rng) ? P_ext : P_double; };

    // Doubles, log-uniform over the magnitudes.
    for (int i = 0; i < 70000; ++i) {
        double x = std::pow(10.0, decade(rng));
        check(sign(x), ww(rng), dd(rng), P());
    }
    // Extended values with every significand bit random.
    for (int i = 0; i < 70000; ++i) {
        uint64_t m = rng() | (1ull << 63);
        int e = (int)(rng() % 101) - 40 - 63; // 2^-40 .. 2^60
        check(sign(std::ldexp(X(m), e)), ww(rng), dd(rng), P());
    }
    // Halfway points of the d-decimal output, (k + 1/2) / 10^d, as extended
    // and as double, and one ulp to either side.
    for (int d = 0; d <= 6; ++d) {
        const int64_t scale = (int64_t)std::pow(10.0, d);
        for (int i = 0; i < 2500; ++i) {
            int64_t k = (int64_t)(rng() % (uint64_t)std::pow(10.0, 1 + rng() % 12));
            X xe = X(2 * k + 1) / X(2 * scale);
            double xd = (double)xe;
            for (X x : {xe, std::nextafter(xe, 0.0L), std::nextafter(xe, 1e30L)}) {
                check(x, 0, d, P_double);
                check(x, 0, d, P_ext);
            }
            for (double x : {xd, std::nextafter(xd, 0.0), std::nextafter(xd, 1e30)}) {
                check(-X(x), 0, d, P_double);
                check(X(x), 0, d, P_ext);
            }
        }
    }
    // Exact ties of the digit budget: N / 2^j with N odd has exactly j
    // decimals ending in 5, so with P + 1 significant digits it lies halfway
    // between two P-digit strings. The neighbours test the remainder test.
    for (int P_ : {P_double, P_ext}) {
        for (int j = 1; j <= 32; ++j) {
            // Values in [10^(c-1), 10^c) with c = P + 1 - j: then j decimals
            // make exactly P + 1 significant digits.
            const int c = P_ + 1 - j;
            const X scaled_lo = std::ldexp(std::pow(10.0L, c - 1), j);
            const X scaled_hi = std::min(std::ldexp(std::pow(10.0L, c), j), 0x1p64L);
            if (scaled_hi - scaled_lo < 4.0L) continue;
            const uint64_t first = (uint64_t)std::ceil(scaled_lo);
            const uint64_t span = (uint64_t)(scaled_hi - X(first)) - 1;
            for (int i = 0; i < 300; ++i) {
                const X x = std::ldexp(X((first + rng() % span) | 1), -j);
                for (X y : {x, std::nextafter(x, 0.0L), std::nextafter(x, 1e30L)}) check(sign(y), 0, dd(rng), P_);
            }
        }
    }
    // Around every power of ten of the range, where the count of integer
    // digits changes and a rounding carry moves the value up a decade.
    for (int n = -12; n <= 19; ++n) {
        const X p = std::pow(10.0L, n);
        for (X base : {p, X(double(p)), p * (1.0L - 5e-18L), p * (1.0L - 5e-22L)}) {
            X lo = base, hi = base;
            for (int s = 0; s < 6; ++s) {
                check_all(lo);
                check_all(-hi);
                lo = std::nextafter(lo, 0.0L);
                hi = std::nextafter(hi, 1e30L);
            }
            double bd = (double)base, bl = bd, bh = bd;
            for (int s = 0; s < 3; ++s) {
                check_all(bl);
                check_all(bh);
                bl = std::nextafter(bl, 0.0);
                bh = std::nextafter(bh, 1e30);
            }
        }
    }
    // Doubles with a 17-digit image that ends in 4 9...9 8 and the like are
    // covered above; the values the program prints most (small integers,
    // tenths and hundredths) get an exhaustive sweep.
    for (int k = -20000; k <= 20000; ++k) {
        check(X(double(k) / 100.0), 0, 2, P_double);
        check(X(double(k) / 10.0), 0, 1, P_double);
    }
}

} // namespace

} // namespace ascent::core
