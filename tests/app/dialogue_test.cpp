// The console dialogue of the program, end to end and byte for byte, up to
// the point where a flight would start: the file-name prompt, the header,
// the turn-time prompt with its echo, refused answers, the end of the
// dialogue, and the run-time error stops on the way. No thrust profile is
// present, so an accepted turn time stops at the opening of "s1.dat".
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

using e2e::RunOptions;
using e2e::RunResult;

const std::string file_prompt = "Enter output filename (return is standard output): ";
const std::string turn_prompt = "Turn time (s)? ";
const std::string error_line = "Error! Turn time must be greater than one second.\r\n";
const std::vector<std::string> plot_files = {"speed.dat", "height.dat", "accel.dat", "dynpres.dat"};

const std::string header_line2 = "   t      a     vi     h0       r0      alpha  beta  theta     Pq"
                                 "     m0+Me";
std::string header_line3(unsigned char sq) {
    return std::string("  sec    m/s") + char(sq) + "  m/s   metres   metres     deg    deg   deg      Pa" +
           "       kg";
}
const std::string header_line4 = std::string(67, '-') + std::string(10, '-');

std::string header(unsigned char sq) {
    return "\r\n" + header_line2 + "\r\n" + header_line3(sq) + "\r\n" + header_line4 + "\r\n";
}
const std::string console_header = header(253);
const std::string file_header = header(178);

// The echo of an answer in the report file: the prompt, then F6.3.
std::string echo(const std::string& f6_3) { return turn_prompt + f6_3 + "\r\n"; }

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A run-time error stop: the first line names the code and a location of
// eight upper-case hex digits; a traceback, if any, starts with the same
// location and ends with an empty line.
void expect_stop(const RunResult& r, int code) {
    EXPECT_EQ(r.exit_code, code);
    const std::regex form("Runtime error " + std::to_string(code) +
                          " at \\$([0-9A-F]{8})\r\n(  \\$\\1\r\n(  \\$[0-9A-F]{8}\r\n){0,9}\r\n)?");
    EXPECT_TRUE(std::regex_match(r.err, form)) << "standard error: \"" << r.err << '"';
}

void expect_normal_end(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timed_out);
}

std::vector<std::string> with_plots(std::vector<std::string> names) {
    names.insert(names.end(), plot_files.begin(), plot_files.end());
    std::sort(names.begin(), names.end());
    return names;
}

void expect_empty_plot_files(const RunResult& r) {
    for (const auto& p : plot_files) {
        ASSERT_TRUE(r.has_file(p)) << p;
        EXPECT_EQ(r.file(p), "") << p;
    }
}

// The header heads the 77-character telemetry columns: labels 75 wide,
// units 74 (the superscript two is one byte), a rule of 77 dashes.
TEST(Dialogue, HeaderLinesHaveTheirWidths) {
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "report file" : "standard output");
        RunResult r = e2e::run_program(to_file ? "rep.txt\n-1\n" : "\n-1\n");
        expect_normal_end(r);
        const std::string report = to_file ? r.file("rep.txt") : r.out.substr(file_prompt.size());
        std::vector<std::string> lines;
        for (size_t pos = 0, end; (end = report.find("\r\n", pos)) != std::string::npos; pos = end + 2)
            lines.push_back(report.substr(pos, end - pos));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1].size(), 75u);
        EXPECT_EQ(lines[2].size(), 74u);
        EXPECT_EQ(lines[3], std::string(77, '-'));
    }
}

// Console mode: report and prompts share standard output in order, the
// special character is the console byte, nothing is echoed, no plot file
// is touched. The same bytes whether standard output is a pipe or a file.
TEST(Dialogue, ConsoleModeRefusesShortTurnTimesAndEndsOnNegative) {
    for (bool to_file : {false, true}) {
        RunOptions o;
        o.input = "\n0\n0.5\n0.999\n-0\n-0.001\n";
        o.files["speed.dat"] = "old plot";
        o.stdout_to_file = to_file;
        RunResult r = e2e::run_program(o);
        expect_normal_end(r);
        EXPECT_EQ(r.out, file_prompt + console_header + repeat(turn_prompt + error_line, 4) + turn_prompt)
            << (to_file ? "standard output to a file" : "standard output to a pipe");
        EXPECT_EQ(r.files(), std::vector<std::string>{"speed.dat"});
        EXPECT_EQ(r.file("speed.dat"), "old plot");
    }
}

// File mode: the console shows only the prompts; the report holds the
// header, an echo of every answer and the error lines; the plot files are
// created (or truncated) empty.
TEST(Dialogue, FileModeEchoesEveryAnswerIntoTheReport) {
    RunOptions o;
    o.input = "rep.txt\r\n0.5 comment\r\n0\r\n0.999\r\n-0\r\n-0.001 and the rest\r\n";
    o.files["rep.txt"] = "old report";
    o.files["height.dat"] = "old plot";
    RunResult r = e2e::run_program(o);
    expect_normal_end(r);
    EXPECT_EQ(r.out, file_prompt + repeat(turn_prompt, 5));
    EXPECT_EQ(r.file("rep.txt"), file_header + echo(" 0.500") + error_line + echo(" 0.000") + error_line +
                                     echo(" 0.999") + error_line + echo("-0.000") + error_line + echo("-0.001"));
    EXPECT_EQ(r.files(), with_plots({"rep.txt"}));
    expect_empty_plot_files(r);
}

TEST(Dialogue, NegativeInfinityEndsTheDialogue) {
    RunResult r = e2e::run_program("rep.txt\n-INF\n");
    expect_normal_end(r);
    EXPECT_EQ(r.file("rep.txt"), file_header + echo("  -Inf"));
}

// Plot files go to the current folder whatever folder the report is in;
// the typed name is taken as it is, blanks included.
TEST(Dialogue, ReportNameIsUsedAsTyped) {
    RunOptions o;
    o.input = "sub/rep.txt\n-1\n";
    o.folders = {"sub"};
    RunResult r = e2e::run_program(o);
    expect_normal_end(r);
    EXPECT_EQ(r.file("sub/rep.txt"), file_header + echo("-1.000"));
    EXPECT_EQ(r.files(), with_plots({"sub/rep.txt"}));

    RunResult b = e2e::run_program(" my report \n-1\n");
    expect_normal_end(b);
    EXPECT_EQ(b.files(), with_plots({" my report "}));
}

// A turn time of 1 s or more starts a flight; with no thrust profile the
// flight stops at once with "file not found", after the echo and before
// any other line. The report file holds everything written before the stop.
TEST(Dialogue, AcceptedTurnTimeStartsAFlight) {
    const struct {
        const char* answer;
        const char* shown;
    } cases[] = {
        {"1", " 1.000"},          {"5", " 5.000"},   {"12.5", "12.500"},
        {"30 comment", "30.000"}, {"inf", "  +Inf"}, {"1e3", "1000.000"},
    };
    for (const auto& c : cases) {
        RunResult r = e2e::run_program(std::string("rep.txt\r\n") + c.answer + "\r\n-1\r\n");
        SCOPED_TRACE(c.answer);
        expect_stop(r, 2);
        EXPECT_EQ(r.out, file_prompt + turn_prompt);
        EXPECT_EQ(r.file("rep.txt"), file_header + echo(c.shown));
        EXPECT_EQ(r.files(), with_plots({"rep.txt"}));
        expect_empty_plot_files(r);
    }
    RunResult r = e2e::run_program("\n0.5\n5\n-1\n");
    expect_stop(r, 2);
    EXPECT_EQ(r.out, file_prompt + console_header + turn_prompt + error_line + turn_prompt);
    EXPECT_TRUE(r.files().empty());
}

// Empty and blank lines at a number prompt are skipped: the prompt is not
// repeated and the next number answers it.
TEST(Dialogue, EmptyLinesAtThePromptAreSkipped) {
    RunResult r = e2e::run_program("\n\n\n   \n\t\n0.5\n\n\r\n-1\n");
    expect_normal_end(r);
    EXPECT_EQ(r.out, file_prompt + console_header + turn_prompt + error_line + turn_prompt);
}

TEST(Dialogue, EndOfInputStops) {
    for (const char* in : {"", "\n", "\r\n"}) {
        RunResult r = e2e::run_program(in);
        SCOPED_TRACE(testing::PrintToString(std::string(in)));
        expect_stop(r, 106);
        EXPECT_EQ(r.out, file_prompt + console_header + turn_prompt);
        EXPECT_TRUE(r.files().empty());
    }
    // Only blank lines left: that answer reads as 0, the next one stops.
    RunResult r = e2e::run_program("\n\n  \r\n\n");
    expect_stop(r, 106);
    EXPECT_EQ(r.out, file_prompt + console_header + turn_prompt + error_line + turn_prompt);

    RunResult f = e2e::run_program("rep.txt\n0.5\n \n");
    expect_stop(f, 106);
    EXPECT_EQ(f.out, file_prompt + repeat(turn_prompt, 3));
    EXPECT_EQ(f.file("rep.txt"), file_header + echo(" 0.500") + error_line + echo(" 0.000") + error_line);
    expect_empty_plot_files(f);
}

TEST(Dialogue, AnswerThatIsNotANumberStops) {
    for (const char* answer : {"abc", "1,5", "-", "1e", "five"}) {
        SCOPED_TRACE(answer);
        RunResult r = e2e::run_program(std::string("rep.txt\n0.5\n") + answer + "\n-1\n");
        expect_stop(r, 106);
        EXPECT_EQ(r.out, file_prompt + repeat(turn_prompt, 2));
        EXPECT_EQ(r.file("rep.txt"), file_header + echo(" 0.500") + error_line);
    }
}

// NaN passes the read and the echo; comparing it stops the program.
TEST(Dialogue, NanStopsAfterItsEcho) {
    RunResult f = e2e::run_program("rep.txt\n0.5\nNan\n-1\n");
    expect_stop(f, 207);
    EXPECT_EQ(f.out, file_prompt + repeat(turn_prompt, 2));
    EXPECT_EQ(f.file("rep.txt"), file_header + echo(" 0.500") + error_line + echo("   Nan"));

    RunResult c = e2e::run_program("\nnan\n-1\n");
    expect_stop(c, 207);
    EXPECT_EQ(c.out, file_prompt + console_header + turn_prompt);
}

// A number beyond the double range overflows when it is stored, before the
// echo.
TEST(Dialogue, NumberBeyondDoubleRangeStops) {
    for (const char* answer : {"1e400", "-1e400"}) {
        SCOPED_TRACE(answer);
        RunResult f = e2e::run_program(std::string("rep.txt\n") + answer + "\n-1\n");
        expect_stop(f, 205);
        EXPECT_EQ(f.out, file_prompt + turn_prompt);
        EXPECT_EQ(f.file("rep.txt"), file_header);
    }
    RunResult c = e2e::run_program("\n1e400\n-1\n");
    expect_stop(c, 205);
    EXPECT_EQ(c.out, file_prompt + console_header + turn_prompt);
}

// A report file that cannot be created stops the program right after the
// answer, before anything else is written or created.
TEST(Dialogue, ReportInMissingFolderStops) {
    RunResult r = e2e::run_program("nodir/rep.txt\n-1\n");
    expect_stop(r, 3);
    EXPECT_EQ(r.out, file_prompt);
    EXPECT_TRUE(r.files().empty());
}

// A report named like a plot file is open for writing when that plot file
// is opened again: access denied, during start-up. The files created so far
// exist and are empty; the later plot files do not exist.
TEST(Dialogue, ReportNamedLikeAPlotFileStops) {
    for (size_t i = 0; i < plot_files.size(); ++i) {
        SCOPED_TRACE(plot_files[i]);
        RunResult r = e2e::run_program(plot_files[i] + "\n-1\n");
        expect_stop(r, 5);
        EXPECT_EQ(r.out, file_prompt);
        std::vector<std::string> want(plot_files.begin(), plot_files.begin() + (long)i + 1);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(r.files(), want);
        for (const auto& name : want) EXPECT_EQ(r.file(name), "") << name;
    }
}

// A report named like the thrust profile, by whatever path, would empty the
// profile: it is refused before anything is truncated (access denied), and
// the profile stays whole.
TEST(DialogueRegression, ReportNamedLikeTheProfileKeepsTheProfile) {
    const std::string profile = *e2e::read_bytes(e2e::source_path("data/s1.dat"));
    for (const char* name : {"s1.dat", "./s1.dat", ".//s1.dat"}) {
        SCOPED_TRACE(name);
        e2e::RunOptions o;
        o.input = std::string(name) + "\n6\n20\n-1\n";
        o.files["s1.dat"] = profile;
        const RunResult r = e2e::run_program(o);
        expect_stop(r, 5);
        EXPECT_EQ(r.out, file_prompt);
        EXPECT_EQ(r.files(), std::vector<std::string>{"s1.dat"});
        EXPECT_EQ(r.file("s1.dat"), profile);
    }
}

} // namespace

// A report that cannot be written out (a full disk) stops the program.
TEST(DialogueRegression, FullDiskStopsWithDiskWriteError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    e2e::RunOptions o;
    o.input = "/dev/full\n5\n-1\n";
    const auto r = e2e::run_program(o);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err.rfind("Runtime error 101 at $", 0), 0u) << r.err;
}
