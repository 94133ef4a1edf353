// Fw.d against texts computed independently, with exact decimal arithmetic,
// by tests/io/fixed_notation_cases.py: values at and next to the rounding
// boundaries of both roundings, and at the length where fixed point gives
// way to exponent notation. Both conversions of the program (the fast one
// and the one by way of the C library) must give the table's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/number_format.h"
#include "numeric/real.h"

namespace ascent::core {

namespace {

struct Row {
    int line;
    std::string value;
    X x;
    int w, d, P;
    std::string text, note;
};

// "+0x<significand>p<exponent>" as in the table.
X parse_value(const std::string& s) {
    const bool neg = s[0] == '-';
    char* end = nullptr;
    const unsigned long long m = std::strtoull(s.c_str() + 1, &end, 16);
    const long e = std::strtol(end + 1, nullptr, 10);
    const X x = std::ldexp(X(m), (int)e);
    return neg ? -x : x;
}

std::vector<Row> load_table() {
    std::ifstream in(std::string(ASCENT_SOURCE_DIR) + "/tests/io/fixtures/fixed_notation_cases.txt", std::ios::binary);
    std::vector<Row> rows;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
        if (f.size() == 5) f.push_back("");
        if (f.size() != 6) {
            ADD_FAILURE() << "table line " << n << " is malformed: " << line;
            continue;
        }
        rows.push_back({n, f[0], parse_value(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), f[4], f[5]});
    }
    return rows;
}

std::string fast(X x, int w, int d, int P) {
    char buf[fmt_max];
    return std::string(buf, (size_t)format_fixed(buf, x, w, d, P));
}

std::string library(X x, int w, int d, int P) {
    char buf[fmt_max];
    return std::string(buf, (size_t)format_fixed_reference(buf, x, w, d, P));
}

TEST(FixedNotationTable, BothConversionsGiveTheReferenceTexts) {
    const std::vector<Row> rows = load_table();
    ASSERT_FALSE(rows.empty()) << "no table";
    for (const Row& r : rows) {
        SCOPED_TRACE("table line " + std::to_string(r.line) + ": " + r.value + " F" + std::to_string(r.w) + "." +
                     std::to_string(r.d) + " P=" + std::to_string(r.P) + " " + r.note);
        EXPECT_EQ(fast(r.x, r.w, r.d, r.P), r.text);
        EXPECT_EQ(library(r.x, r.w, r.d, r.P), r.text);
    }
}

// Values that reached reports: each 17-digit string ends in zeros left by a
// rounding down, so its second-last digit is 0 and a 4 as the first dropped
// digit rounds down. Stripping those zeros made the 4 look like the start
// of a 4-9-9-8 tail and rounded up.
TEST(FixedNotationTable, RoundingDownKeepsTheZerosOfTheDigitString) {
    const struct {
        X x;
        int w, d;
        const char* text;
    } cases[] = {
        {std::ldexp(X(0xE67ADC0980B242FCull), -60), 6, 2, " 14.40"}, // maximum angle 14.404995 in degrees
        {9.524999999999995, 7, 2, "   9.52"},
        {2.000499998, 6, 3, " 2.000"},
        {0.1649940, 7, 2, "   0.16"},
        {0.749999999999996, 1, 1, "0.7"},
        {51135.04999999985, 1, 1, "51135.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fast(c.x, c.w, c.d, P_double), c.text);
        EXPECT_EQ(library(c.x, c.w, c.d, P_double), c.text);
    }
}

} // namespace

} // namespace ascent::core
