// While the program waits for an answer, the report and the plot files on
// disk already hold everything computed so far: the engineer reads the
// recommended angle there before typing it. Only when the bytes reach the
// disk differs from a session run to its end, never the bytes.
#include <gtest/gtest.h>

#include <string>

#include "e2e/live_program.h"

namespace {

const char* const written_files[] = {"r.txt", "speed.dat", "height.dat", "accel.dat", "dynpres.dat", "const_n.pas"};
const std::string maxa_prompt = "Maximum angle of attack (degrees)? ";
const std::string turn_prompt = "Turn time (s)? ";

std::string profile() { return *e2e::read_bytes(e2e::source_path("data/s1.dat")); }

TEST(WrittenOutRegression, ReportAndPlotFilesAreCompleteAtEveryPrompt) {
    e2e::TempFolder whole;
    whole.write("s1.dat", profile());
    {
        e2e::LiveOptions o;
        o.dir = whole.path();
        e2e::LiveProgram p(o);
        p.send("r.txt\n6\n20\n-1\n");
        p.finish();
        ASSERT_EQ(p.exit_code, 0) << p.err;
    }
    const std::string report = whole.read("r.txt");
    const std::string end_echo = turn_prompt + "-1.000\r\n";
    ASSERT_EQ(report.substr(report.size() - end_echo.size()), end_echo);

    e2e::TempFolder dir;
    dir.write("s1.dat", profile());
    e2e::LiveOptions o;
    o.dir = dir.path();
    e2e::LiveProgram p(o);
    p.send("r.txt\n6\n");
    ASSERT_TRUE(p.wait_for_output(maxa_prompt));
    // At the angle prompt: everything up to the booster separation.
    const std::string at_maxa = dir.read("r.txt");
    EXPECT_EQ(at_maxa, report.substr(0, report.find(maxa_prompt)));
    EXPECT_NE(at_maxa.find("Booster seperation!"), std::string::npos);

    p.send("20\n");
    ASSERT_TRUE(p.wait_for_output(maxa_prompt + turn_prompt));
    // At the next turn-time prompt: the whole flight, summary and all.
    EXPECT_EQ(dir.read("r.txt"), report.substr(0, report.size() - end_echo.size()));
    for (const char* name : written_files) {
        if (std::string(name) == "r.txt") continue;
        EXPECT_EQ(dir.read(name), whole.read(name)) << name;
    }

    p.send("-1\n");
    p.finish();
    EXPECT_EQ(p.exit_code, 0) << p.err;
    for (const char* name : written_files) EXPECT_EQ(dir.read(name), whole.read(name)) << name;
}

} // namespace
