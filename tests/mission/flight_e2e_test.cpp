// Whole flights of the built program on the shipped thrust profile, read
// back from the report: the order of events, the telemetry lines between
// them, the summary, the constants file and the tuning history.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

bool is_telemetry(const std::string& line) {
    static const std::regex re(R"( *-?\d+\.\d\d *-?\d+\.\d +-?\d+ +-?\d+ +-?\d+.*)");
    return line.size() >= 77 && std::regex_match(line, re);
}

double t_of(const std::string& line) { return std::stod(line.substr(0, 7)); }

// A flight report in a file, with the flight's answers.
e2e::RunResult fly(const std::string& answers, bool to_file = true) {
    e2e::RunOptions o;
    o.input = (to_file ? "report.txt\n" : "\n") + answers;
    o.copies["s1.dat"] = e2e::source_path("data/s1.dat");
    return e2e::run_program(o);
}

// A flight on the shipped profile cut after its 99 s record: the booster
// phase reads past the end of the file.
e2e::RunResult fly_truncated_profile() {
    e2e::RunOptions o;
    o.input = "report.txt\n6\n20\n-1\n";
    const std::string profile = *e2e::read_bytes(e2e::source_path("data/s1.dat"));
    o.files["s1.dat"] = profile.substr(0, profile.find("\n100 ") + 1);
    return e2e::run_program(o);
}

std::string report_of(const e2e::RunResult& r, bool to_file = true) { return to_file ? r.file("report.txt") : r.out; }

int index_of(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (int i = from; i < (int)lines.size(); ++i)
        if (lines[i].rfind(text, 0) == 0) return i;
    return -1;
}

int telemetry_between(const std::vector<std::string>& lines, int a, int b) {
    int n = 0;
    for (int i = a + 1; i < b; ++i) n += is_telemetry(lines[i]);
    return n;
}

std::string summary_value(const std::vector<std::string>& lines, const std::string& head) {
    int i = index_of(lines, head);
    return i < 0 ? "" : lines[i].substr(head.size());
}

class FlightE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run = new e2e::RunResult(fly("6\n20\n-1\n"));
        lines = new std::vector<std::string>(lines_of(report_of(*run)));
    }
    static void TearDownTestSuite() {
        delete run;
        delete lines;
    }
    static e2e::RunResult* run;
    static std::vector<std::string>* lines;
};
e2e::RunResult* FlightE2E::run;
std::vector<std::string>* FlightE2E::lines;

} // namespace

TEST_F(FlightE2E, EndsNormallyWithTheConsoleShowingOnlyPrompts) {
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->out, "Enter output filename (return is standard output): Turn time (s)? "
                        "Maximum angle of attack (degrees)? Turn time (s)? ");
}

TEST_F(FlightE2E, IgnitionAndLiftOffLinesOpenTheFlight) {
    const auto& L = *lines;
    ASSERT_EQ(L[4], "Turn time (s)?  6.000");
    EXPECT_EQ(L[5], "   0.00   9.8   409       0         0  90.00   0.00  90.00      0.0 2656849.0");
    // Lift-off inside the first profile interval; thrust equals weight.
    EXPECT_GT(t_of(L[6]), 0.0);
    EXPECT_LT(t_of(L[6]), 1.0);
    EXPECT_EQ(L[6].substr(7, 30), "   9.8   409       0         0");
    EXPECT_EQ(L[6].substr(37, 30), "  90.00   0.00  90.00      0.0");
    EXPECT_EQ(L[7].substr(0, 7), "   1.00");
}

TEST_F(FlightE2E, HomingOn110MetresStepsBackTwice) {
    const auto& L = *lines;
    const int pitch = index_of(L, "Pitch over!");
    ASSERT_GT(pitch, 0);
    int backs = 0;
    for (int i = 8; i < pitch; ++i) backs += t_of(L[i]) < t_of(L[i - 1]);
    EXPECT_EQ(backs, 3); // a whole interval, then a tenth, then a hundredth
    EXPECT_LE(std::stoi(L[pitch - 1].substr(19, 8)), 110);
    // The pitch-over kick: to the end of the interval, to one second after
    // it began, to the end of the next interval; the turn and the end-turn
    // kick follow, and the line before "End turn." is 2 s past the turn.
    const double kick = t_of(L[pitch - 1]);
    const int end_turn = index_of(L, "End turn.");
    EXPECT_NEAR(t_of(L[pitch + 2]), kick + 1, 1e-9);
    EXPECT_NEAR(t_of(L[end_turn - 1]), kick + 6 + 2, 1e-9);
}

TEST_F(FlightE2E, EventsComeInOrderWithTheirSteps) {
    const auto& L = *lines;
    const char* events[] = {"Pitch over!",
                            "End turn.",
                            "Booster seperation! Residual booster propellant = ",
                            "Maximum angle of attack (degrees)? 20.000",
                            "PLF Jettison!",
                            "Core Engine Cutoff!",
                            "Core Separation! Vacuum and zero gravity delta-V = ",
                            "Vantor Ignition!",
                            "Vantor Mainstage!",
                            "Vantor Engine Cutoff!",
                            "Vantor Separation!",
                            "Vacuum and zero gravity delta-V = "};
    std::vector<int> at;
    int from = 0;
    for (const char* e : events) {
        int i = index_of(L, e, from);
        ASSERT_GE(i, 0) << e;
        at.push_back(i);
        from = i + 1;
    }
    EXPECT_EQ(L[at[2] - 1].substr(0, 7), " 128.40");
    EXPECT_EQ(L[at[4] - 1].substr(0, 7), " 330.00");
    EXPECT_EQ(telemetry_between(L, at[5], at[6]), 1);  // the 0.76 s coast
    EXPECT_EQ(telemetry_between(L, at[6], at[7]), 5);  // 0.2, 1, 1, 1, 0.2 s
    EXPECT_EQ(telemetry_between(L, at[7], at[8]), 3);  // 1, 1, 0.6 s
    EXPECT_EQ(telemetry_between(L, at[9], at[10]), 3); // 1, 1, 0.9 s
    EXPECT_EQ(L[at[8] + 1].substr(4, 3), ".00");
    EXPECT_EQ(at[11], at[10] + 1);
    // Cutoff: the line past the target speed, one second back, and the
    // sized step less than a second later.
    const double passed = t_of(L[at[9] - 3]), back = t_of(L[at[9] - 2]), cut = t_of(L[at[9] - 1]);
    EXPECT_NEAR(back, passed - 1, 1e-9);
    EXPECT_GT(cut, back);
    EXPECT_LT(cut, back + 1);
    // The tail-off burns exactly its 1236 kg over two steps.
    const double before = std::stod(L[at[5] - 3].substr(67)), after = std::stod(L[at[5] - 1].substr(67));
    EXPECT_NEAR(before - after, 1236.0, 0.05);
}

TEST_F(FlightE2E, EveryTelemetryLineIs77Characters) {
    int n = 0;
    for (const auto& l : *lines)
        if (is_telemetry(l)) {
            ++n;
            EXPECT_EQ(l.size(), 77u) << l;
        }
    EXPECT_GT(n, 1000);
}

TEST_F(FlightE2E, SummaryAndConstantsFileHaveTheirLayout) {
    const auto& L = *lines;
    const int i = index_of(L, "Turn Time = ");
    ASSERT_GT(i, 0);
    EXPECT_EQ(L[i - 1], "");
    EXPECT_EQ(L[i], "Turn Time = 6.000 s, Maximum angle of attack = 20.0000\xB0");
    const std::vector<std::regex> shape = {
        std::regex(R"(Vantor in Orbit! Remaining propellant = -?\d+ kg\.)"),
        std::regex(
            "Perigee = [ \\d.-]{5,} km, Apogee = [ \\d.-]{5,} km, Average Altitude = [ \\d.-]{5,}\xB1-?\\d+\\.\\d km"),
        std::regex(R"(Vacuum and zero gravity delta-V = \d+ m/s)"),
        std::regex(R"(Stage 3 Maximum force = \d+ N at \d+\.\d\d s)"),
        std::regex("Liftoff thrust = \\d+ N at [ \\d]\\d\\.\\d\\d m/s\xB2 for 2656849 kg"),
        std::regex(R"(Maximum dynamic pressure = \d+ Pa at [ \d]\d+\.\d\d s)"),
        std::regex("Maximum acceleration = [ \\d]\\d\\.\\d\\d m/s\xB2 at [ \\d]\\d+\\.\\d\\d s"),
        std::regex(R"(  S3_Mt   =  119500; \{kg, third stage and payload mass\})"),
        std::regex(R"(  SC_M    = [ \d]{7}; \{kg, Spacecraft mass\})"),
        std::regex(""),
        std::regex("Recommended maxa = [ \\d]\\d\\.\\d{4}\xB0"),
        std::regex(""),
        std::regex(R"(Turn time \(s\)\? -1\.000)"),
    };
    ASSERT_EQ(L.size(), (size_t)i + 1 + shape.size());
    for (size_t k = 0; k < shape.size(); ++k) EXPECT_TRUE(std::regex_match(L[i + 1 + k], shape[k])) << L[i + 1 + k];

    const auto c = lines_of(run->file("const_n.pas"));
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], "");
    EXPECT_EQ(c[1], "  {Stage 3 constants updated from simulation}");
    EXPECT_TRUE(std::regex_match(
        c[2], std::regex(R"(  S3_Mp    =  [ \d]{6}; \{kg, mainstage propellant mass used, [ \d]{5} kg total -)")));
    EXPECT_TRUE(
        std::regex_match(c[3], std::regex(R"( {27}1089 kg unusable - [ \d]{3,} kg reserve - [ \d]{3,} kg deorbit\})")));
    EXPECT_TRUE(std::regex_match(
        c[4], std::regex(R"(  S3_Ms    =   [ \d]{5}; \{kg, cutoff mass,  3831 kg dry \+ 1089 kg unusable \+)")));
    EXPECT_TRUE(std::regex_match(c[5], std::regex(R"( {27}[ \d]{3,} kg reserve \+ [ \d]{3,} kg deorbit\})")));
    EXPECT_EQ(c[6], "  S3_U_Mp  =      71; {kg, ullage and RCS propellant}");
    EXPECT_EQ(c[7].substr(0, 14) + c[7].substr(20), "  SC_M     =  ; {kg, Spacecraft mass}");
    EXPECT_EQ(c[7].substr(14, 6), summary_value(L, "  SC_M    = ").substr(1, 6));
}

TEST_F(FlightE2E, MassBudgetAddsUp) {
    const auto c = lines_of(run->file("const_n.pas"));
    auto num = [](const std::string& s, size_t at) { return std::stol(s.substr(at)); };
    const long Mp = num(c[2], 14), total = num(c[2], 58);
    const long res = std::stol(c[3].substr(c[3].find("unusable - ") + 11));
    const long deorbit = std::stol(c[3].substr(c[3].find("reserve - ") + 10));
    const long Ms = num(c[4], 15);
    EXPECT_EQ(total, Mp + 1089 + res + deorbit);
    EXPECT_EQ(Ms, res + 4920 + deorbit);
    const long SC = num(c[7], 14);
    EXPECT_EQ(SC, 119500 - 9707 - (total + 3831 + 71));
}

TEST_F(FlightE2E, PlotFilesHoldOneLinePerStep) {
    int steps = 0;
    for (const auto& l : *lines) steps += is_telemetry(l);
    for (const char* name : {"speed.dat", "height.dat", "accel.dat", "dynpres.dat"}) {
        const auto p = lines_of(run->file(name));
        EXPECT_EQ((int)p.size(), steps - 2) << name; // ignition and lift-off lines have none
    }
    const auto h = lines_of(run->file("height.dat"));
    EXPECT_EQ(h[0], "   1.00    0.000");
}

TEST(FlightConsole, ReportOnStandardOutputUsesConsoleCharactersAndNoExtremes) {
    const auto r = fly("6\n20\n-1\n", false);
    EXPECT_EQ(r.exit_code, 0);
    const auto L = lines_of(r.out);
    const int i = index_of(L, "Turn Time = ");
    ASSERT_GT(i, 0);
    EXPECT_EQ(L[i].back(), '\xF8');
    EXPECT_NE(L[i + 2].find('\xF1'), std::string::npos);
    EXPECT_NE(L[i + 5].find("m/s\xFD for"), std::string::npos);
    EXPECT_EQ(L[i + 6].rfind("  S3_Mt   = ", 0), 0u); // lines 8 and 9 are left out
    EXPECT_EQ(index_of(L, "Maximum dynamic pressure"), -1);
    EXPECT_FALSE(r.has_file("speed.dat"));
    EXPECT_TRUE(r.has_file("const_n.pas"));
    // The flight itself is the same as with a report file.
    const auto f = fly("6\n20\n-1\n");
    const auto F = lines_of(f.file("report.txt"));
    EXPECT_EQ(summary_value(L, "Perigee = "),
              summary_value(F, "Perigee = ").replace(summary_value(F, "Perigee = ").find('\xB1'), 1, "\xF1"));
    EXPECT_EQ(f.file("const_n.pas"), r.file("const_n.pas"));
}

TEST(FlightTuning, SameTurnTimeMovesTheRecommendationBySecantSteps) {
    const auto r = fly("6\n20\n6\n20\n6\n21\n7\n23\n6\n20\n-1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto L = lines_of(r.file("report.txt"));
    std::vector<std::string> rec, avg;
    for (const auto& l : L) {
        if (l.rfind("Recommended maxa = ", 0) == 0) rec.push_back(l);
        if (l.rfind("Perigee = ", 0) == 0) avg.push_back(l.substr(l.find("Average Altitude = ") + 19, 5));
    }
    ASSERT_EQ(rec.size(), 5u);
    // The same angle twice: same orbit, the recommendation printed again.
    EXPECT_EQ(avg[0], avg[1]);
    EXPECT_EQ(rec[0], rec[1]);
    // A new angle moves it by a secant step through the two flights.
    EXPECT_NE(rec[2], rec[1]);
    // A first flight after a change of turn time: maxa * 200 km / h_avg,
    // within what the printed 0.1 km of h_avg leaves open.
    auto first_rule = [&](int k, double maxa) {
        const double h = std::stod(avg[k]);
        EXPECT_NEAR(std::stod(rec[k].substr(19)), maxa * 200.0 / h, maxa * 200.0 * 0.05 / (h * h) + 1e-4) << k;
    };
    first_rule(0, 20);
    first_rule(3, 23);
    // Back to 6 s: the history was cleared, so again the first-flight rule.
    EXPECT_EQ(rec[4], rec[0]);
}

TEST(FlightProfile, LongIntervalIsReportedAndTheFlightGoesOn) {
    e2e::RunOptions o;
    o.input = "report.txt\n6\n20\n-1\n";
    std::string profile = *e2e::read_bytes(e2e::source_path("data/s1.dat"));
    // Stretch the interval ending at 60 s to 1.5 s and every later record by 0.5 s.
    std::string stretched;
    size_t pos = 0;
    while (pos < profile.size()) {
        size_t end = profile.find('\n', pos);
        std::string line = profile.substr(pos, end - pos);
        pos = end + 1;
        const double t = std::stod(line);
        if (t >= 60) line = std::to_string(t + 0.5) + line.substr(line.find(' '));
        stretched += line + "\n";
    }
    o.files["s1.dat"] = stretched;
    const auto r = e2e::run_program(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto L = lines_of(r.file("report.txt"));
    int warnings = 0;
    for (const auto& l : L) warnings += l == "Error! Booster time increments must be at most 1 second";
    EXPECT_EQ(warnings, 1);
    EXPECT_NE(index_of(L, "Recommended maxa = "), -1);
}

TEST(FlightProfile, MissingOrTruncatedProfileStopsTheRun) {
    {
        const auto r = e2e::run_program("report.txt\n1.5\n30\n-1\n");
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(std::regex_match(r.err, std::regex("Runtime error 2 at \\$[0-9A-F]{8}\r\n(.|\r|\n)*")));
        const auto L = lines_of(r.file("report.txt"));
        EXPECT_EQ(L.back(), "Turn time (s)?  1.500"); // stopped before the ignition line
    }
    {
        const auto r = fly_truncated_profile();
        EXPECT_EQ(r.exit_code, 106);
        const auto L = lines_of(r.file("report.txt"));
        EXPECT_EQ(index_of(L, "Booster seperation!"), -1);
        EXPECT_EQ(t_of(L.back()), 99.0);
    }
    {
        e2e::RunOptions o;
        o.input = "report.txt\n1.5\n30\n-1\n";
        o.files["s1.dat"] = "1 15000000\n2 x\n";
        EXPECT_EQ(e2e::run_program(o).exit_code, 106);
    }
}

// A reviewed report of the shipped profile, kept byte for byte: any change
// of a digit anywhere in a flight shows here. Regenerate it only on purpose.
TEST(FlightRegression, ShippedProfileReportIsUnchanged) {
    const auto r = fly("6\n20\n-1\n");
    ASSERT_EQ(r.exit_code, 0);
    const auto expected = e2e::read_bytes(e2e::source_path("tests/mission/reference/report_6s_20deg.txt"));
    const auto expected_pas = e2e::read_bytes(e2e::source_path("tests/mission/reference/const_n_6s_20deg.pas"));
    ASSERT_TRUE(expected && expected_pas);
    const auto got = r.file("report.txt");
    if (got != *expected) {
        const auto a = lines_of(got), b = lines_of(*expected);
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        FAIL() << "first difference at line " << i + 1 << ":\n  got      " << (i < a.size() ? a[i] : "")
               << "\n  expected " << (i < b.size() ? b[i] : "");
    }
    EXPECT_EQ(r.file("const_n.pas"), *expected_pas);
}

TEST(FlightRegression, RepeatedProfileTimeStopsWithDivisionByZero) {
    e2e::RunOptions o;
    o.input = "report.txt\n1.5\n30\n-1\n";
    o.files["s1.dat"] = "1 15000000\n1 15500000\n2 15600000\n";
    const auto r = e2e::run_program(o);
    EXPECT_EQ(r.exit_code, 200);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Runtime error 200 at \\$[0-9A-F]{8}\r\n(.|\r|\n)*")));
}

// A stop keeps every line computed before it: the report and the plot
// files end on the same step.
TEST(FlightRegression, PlotFilesKeepTheirLastLinesOnAStop) {
    const auto r = fly_truncated_profile();
    ASSERT_EQ(r.exit_code, 106);
    const auto L = lines_of(r.file("report.txt"));
    int steps = 0;
    for (const auto& l : L) steps += is_telemetry(l);
    for (const char* name : {"speed.dat", "height.dat", "accel.dat", "dynpres.dat"}) {
        const auto p = lines_of(r.file(name));
        EXPECT_EQ((int)p.size(), steps - 2) << name;
        EXPECT_EQ(p.back().substr(0, 7), L.back().substr(0, 7)) << name;
    }
}
