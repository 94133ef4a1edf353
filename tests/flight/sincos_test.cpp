// The step takes sine and cosine of one angle from sincosl, which reduces
// the argument once; the report's digits rest on its results being those
// of sinl and cosl.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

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
