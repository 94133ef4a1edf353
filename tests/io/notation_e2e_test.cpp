// Fw.d at its boundaries as a user meets it in a report: values whose
// 17-digit string ends in zeros after a rounding down (they must not round
// up at the second rounding), and the longest echo written in fixed point.
// The flights use tests/e2e/fixtures/s1.dat, a copy of the thrust profile
// these values were found with, so that they do not depend on the shipped
// one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

const std::string turn_prompt = "Turn time (s)? ";

std::string fixture_profile() { return *e2e::read_bytes(e2e::source_path("tests/e2e/fixtures/s1.dat")); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The alpha column of a telemetry line: after t (7), a (6), vi (6), h0 (8)
// and r0 (10), seven characters.
std::string alpha_column(const std::string& line) { return line.size() == 77 ? line.substr(37, 7) : ""; }

// Maximum angle 14.404995: the angle-limited steps show the extended
// product 14.4049950000000002..., whose 17-digit string 14404995000000000
// rounds to 14.40.
TEST(NotationInReports, AngleLimitedStepsShowTheMaximumAngleRoundedDown) {
    e2e::RunOptions o;
    o.input = "\n4\n14.404995\n";
    o.files["s1.dat"] = fixture_profile();
    const e2e::RunResult r = e2e::run_program(o);
    int at_limit = 0, rounded_up = 0;
    for (const std::string& line : lines_of(r.out)) {
        at_limit += alpha_column(line) == "  14.40";
        rounded_up += alpha_column(line) == "  14.41";
    }
    EXPECT_GT(at_limit, 200);
    EXPECT_EQ(rounded_up, 0);
}

// The echo (F6.3) and the summary (F5.3) of the turn time 2.000499998.
TEST(NotationInReports, TurnTimeBelowAHalfThousandthReadsDown) {
    e2e::RunOptions o;
    o.input = "r.txt\n2.000499998\n30\n-1\n";
    o.files["s1.dat"] = fixture_profile();
    const e2e::RunResult r = e2e::run_program(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string report = r.file("r.txt");
    EXPECT_NE(report.find("\r\n" + turn_prompt + " 2.000\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nTurn Time = 2.000 s, "), std::string::npos);
}

// A first profile record at 0.1649940 s: the first step ends there, and
// its time column reads 0.16.
TEST(NotationInReports, FirstStepTimeOfAProfileRecord) {
    e2e::RunOptions o;
    o.input = "\n4\n";
    o.files["s1.dat"] = "0.1649940 12000000\n" + fixture_profile();
    const e2e::RunResult r = e2e::run_program(o);
    const std::vector<std::string> lines = lines_of(r.out);
    // Prompt and header, the pad line with the turn-time prompt in front,
    // lift-off, then the first step.
    ASSERT_GT(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[5].substr(0, 7), "   0.14");
    EXPECT_EQ(lines[6].substr(0, 7), "   0.16");
}

// The answer 2e250 has 251 integer digits: with a point and three decimals
// its echo is 255 characters, still fixed point. The same value negative
// needs 256 and is written in exponent notation. (No profile: the flight
// stops at once, after the echo.)
TEST(NotationInReports, LongestFixedPointEcho) {
    const e2e::RunResult pos = e2e::run_program("r.txt\n2e250\n");
    EXPECT_EQ(pos.exit_code, 2);
    const std::string digits = "19999999999999998" + std::string(251 - 17, '0') + ".000";
    ASSERT_EQ(digits.size(), 255u);
    const std::string report = pos.file("r.txt");
    EXPECT_EQ(report.substr(report.find(turn_prompt)), turn_prompt + digits + "\r\n");

    const e2e::RunResult neg = e2e::run_program("r.txt\n-2e250\n");
    EXPECT_EQ(neg.exit_code, 0);
    const std::string neg_report = neg.file("r.txt");
    EXPECT_EQ(neg_report.substr(neg_report.find(turn_prompt)), turn_prompt + "-1.9999999999999998E+250\r\n");
}

} // namespace
