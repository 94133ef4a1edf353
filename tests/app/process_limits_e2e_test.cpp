// The program started the way a script may start it: with a standard handle
// closed, or under a file-size limit. A report receives only its own text,
// and a refused write stops the program through the run-time error stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/live_program.h"

namespace {

const std::string file_prompt = "Enter output filename (return is standard output): ";
const std::string turn_prompt = "Turn time (s)? ";

std::string header(unsigned char sq) {
    return "\r\n   t      a     vi     h0       r0      alpha  beta  theta     Pq     m0+Me\r\n  sec    m/s" +
           std::string(1, char(sq)) + "  m/s   metres   metres     deg    deg   deg      Pa       kg\r\n" +
           std::string(77, '-') + "\r\n";
}

// A closed handle is bound to nothing: its text is lost, its input is at
// its end, and the report file does not take its number.
TEST(ClosedStandardHandles, ReportKeepsOnlyItsOwnText) {
    const struct {
        const char* name;
        bool in, out, err;
        std::string input;
        int exit_code;
        std::string report, out_text;
    } cases[] = {
        // The stop for the unreadable answer writes its error report to
        // the closed standard error, not into the report.
        {"standard error", false, false, true, "r.txt\nabc\n", 106, header(178), file_prompt + turn_prompt},
        // The prompts go nowhere; the flight dialogue goes on.
        {"standard output", false, true, false, "r.txt\n0.5\n-1\n", 0,
         header(178) + turn_prompt + " 0.500\r\nError! Turn time must be greater than one second.\r\n" + turn_prompt +
             "-1.000\r\n",
         ""},
        // No answer at all: the report goes to standard output, and the
        // first number read finds the end of the input.
        {"standard input", true, false, false, "", 106, "", file_prompt + header(253) + turn_prompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempFolder dir;
        e2e::LiveOptions o;
        o.dir = dir.path();
        o.close_stdin = c.in;
        o.close_stdout = c.out;
        o.close_stderr = c.err;
        e2e::LiveProgram p(o);
        p.send(c.input);
        p.finish();
        EXPECT_EQ(p.exit_code, c.exit_code) << p.err;
        EXPECT_EQ(p.out, c.out_text);
        if (!c.report.empty()) {
            EXPECT_EQ(dir.read("r.txt"), c.report);
        }
    }
}

// Under a file-size limit of 40 KiB the report reaches the limit during the
// first flight. The refused write is a disk write error: code 101 with the
// error line, the report holds its first 40 KiB, and the plot files hold
// every line computed before the stop.
TEST(FileSizeLimit, RefusedWriteStopsWithDiskWriteError) {
    const std::string profile = *e2e::read_bytes(e2e::source_path("tests/e2e/fixtures/s1.dat"));
    const std::string input = "r.txt\n1.5\n30\n-1\n";
    const char* plots[] = {"speed.dat", "height.dat", "accel.dat", "dynpres.dat"};

    e2e::TempFolder free_dir;
    free_dir.write("s1.dat", profile);
    e2e::LiveOptions free_run;
    free_run.dir = free_dir.path();
    e2e::LiveProgram whole(free_run);
    whole.send(input);
    whole.finish();
    ASSERT_EQ(whole.exit_code, 0);
    const std::string whole_report = free_dir.read("r.txt");
    ASSERT_GT(whole_report.size(), 40960u);

    e2e::TempFolder dir;
    dir.write("s1.dat", profile);
    e2e::LiveOptions limited;
    limited.dir = dir.path();
    limited.file_size_limit = 40960;
    e2e::LiveProgram p(limited);
    p.send(input);
    p.finish();
    EXPECT_EQ(p.term_signal, 0);
    EXPECT_EQ(p.exit_code, 101);
    EXPECT_EQ(p.err.rfind("Runtime error 101 at $", 0), 0u) << p.err;
    EXPECT_EQ(dir.read("r.txt"), whole_report.substr(0, 40960));
    // One line per step in each plot file: the same count in all four.
    long steps = -1;
    for (const char* name : plots) {
        SCOPED_TRACE(name);
        const std::string part = dir.read(name), all = free_dir.read(name);
        ASSERT_GT(part.size(), 1000u);
        EXPECT_EQ(part, all.substr(0, part.size()));
        EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
        const long lines = (long)std::count(part.begin(), part.end(), '\n');
        if (steps < 0) steps = lines;
        EXPECT_EQ(lines, steps);
    }
}

} // namespace
