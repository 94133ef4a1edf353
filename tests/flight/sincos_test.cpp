// The step takes sine and cosine of one angle from sincosl, which reduces
// the argument once, and the arctangent from the x87 instruction inline;
// the report's digits rest on these giving the bits of sinl, cosl and atanl.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "numeric/real.h"

namespace ascent::core {

TEST(Arctan, SameBitsAsAtanl) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> ex(-12, 12);
    for (int i = 0; i < 200000; ++i) {
        const long double x = std::ldexp((long double)mant(rng), ex(rng)) * 1.0000000000000000001L;
        const long double a = arctan(x), b = atanl(x);
        ASSERT_EQ(0, std::memcmp(&a, &b, 10)) << (double)x;
    }
}

TEST(SinCos, SameBitsAsSineAndCosineApart) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(-3.5, 3.5);
    for (int i = 0; i < 200000; ++i) {
        const long double x = i % 2 ? (long double)angle(rng) : angle(rng) * 1.0000000000000000001L;
        long double s, c;
        sincosl(x, &s, &c);
        const long double s2 = sinl(x), c2 = cosl(x);
        ASSERT_EQ(0, std::memcmp(&s, &s2, 10)) << (double)x;
        ASSERT_EQ(0, std::memcmp(&c, &c2, 10)) << (double)x;
    }
}

} // namespace ascent::core
