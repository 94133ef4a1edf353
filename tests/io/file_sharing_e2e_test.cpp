// Two sessions of the program in one folder, as two real processes. A file
// open for writing is refused to a second writer, and a file open for
// reading is refused to a writer, with code 5 and before anything is
// truncated; a reader may still open a file that another session writes.
// The first session's files stay whole: they end up exactly as those of the
// same session run alone.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/live_program.h"

namespace {

const char* const written_files[] = {"r.txt", "speed.dat", "height.dat", "accel.dat", "dynpres.dat", "const_n.pas"};

std::string fixture_profile() { return *e2e::read_bytes(e2e::source_path("tests/e2e/fixtures/s1.dat")); }

void expect_refused(e2e::LiveProgram& p) {
    EXPECT_EQ(p.exit_code, 5);
    EXPECT_TRUE(std::regex_search(p.err, std::regex("^Runtime error 5 at \\$[0-9A-F]{8}\r\n"))) << p.err;
}

// The session alone, for comparison: its standard output and its files.
struct Alone {
    e2e::TempFolder dir;
    std::string out;
    explicit Alone(const std::string& input) {
        dir.write("s1.dat", fixture_profile());
        e2e::LiveOptions o;
        o.dir = dir.path();
        e2e::LiveProgram p(o);
        p.send(input);
        p.finish();
        EXPECT_EQ(p.exit_code, 0) << p.err;
        out = p.out;
    }
};

// The first session waits at the angle prompt of its flight, with its
// report and plot files open. A second one named like its report is
// refused at the report; one with another report name is refused at the
// first plot file, after creating its own (empty) report.
TEST(SecondSession, RefusedTheFilesTheFirstWrites) {
    const Alone alone("r.txt\n1.5\n30\n-1\n");
    e2e::TempFolder dir;
    dir.write("s1.dat", fixture_profile());
    e2e::LiveOptions o;
    o.dir = dir.path();
    e2e::LiveProgram first(o);
    first.send("r.txt\n1.5\n");
    ASSERT_TRUE(first.wait_for_output("Maximum angle of attack (degrees)? ")) << first.out << first.err;

    for (const char* report : {"r.txt", "other.txt"}) {
        SCOPED_TRACE(report);
        e2e::LiveProgram second(o);
        second.send(std::string(report) + "\n1.5\n30\n-1\n");
        second.finish();
        expect_refused(second);
    }
    EXPECT_EQ(dir.read("other.txt"), "");

    first.send("30\n-1\n");
    first.finish();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, alone.out);
    for (const char* name : written_files) EXPECT_EQ(dir.read(name), alone.dir.read(name)) << name;
}

// The first session flies with its report on standard output, which the
// test does not read: it stops in a write while the thrust profile is open.
// A second session with a report named like the profile is refused, and
// the first one's flight then goes on as if alone.
TEST(SecondSession, RefusedTheProfileTheFirstReads) {
    const std::string input = "\n1.5\n30\n-1\n";
    const Alone alone(input);
    e2e::TempFolder dir;
    dir.write("s1.dat", fixture_profile());
    e2e::LiveOptions o;
    o.dir = dir.path();
    o.stdout_pipe_size = 4096;
    e2e::LiveProgram first(o);
    first.send(input);
    ASSERT_TRUE(first.wait_until_open("s1.dat"));

    e2e::LiveOptions o2;
    o2.dir = dir.path();
    e2e::LiveProgram second(o2);
    second.send("s1.dat\n-1\n");
    second.finish();
    expect_refused(second);
    EXPECT_EQ(dir.read("s1.dat"), fixture_profile());

    first.finish();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, alone.out);
}

// A session writing a report named like another folder's profile does not
// keep a session in that folder from opening its profile for reading: the
// reader finds the file the writer has emptied and stops reading its first
// number (code 106), not at the open (code 5).
TEST(SecondSession, MayReadAFileTheFirstWrites) {
    e2e::TempFolder writer_dir, reader_dir;
    writer_dir.write("s1.dat", fixture_profile());
    reader_dir.write("s1.dat", fixture_profile());
    e2e::LiveOptions o;
    o.dir = writer_dir.path();
    e2e::LiveProgram writer(o);
    writer.send((reader_dir.path() / "s1.dat").string() + "\n");
    ASSERT_TRUE(writer.wait_for_output("Turn time (s)? "));

    e2e::LiveOptions o2;
    o2.dir = reader_dir.path();
    e2e::LiveProgram reader(o2);
    reader.send("\n1.5\n30\n-1\n");
    reader.finish();
    EXPECT_EQ(reader.exit_code, 106) << reader.err;

    writer.send("-1\n");
    writer.finish();
    EXPECT_EQ(writer.exit_code, 0) << writer.err;
}

} // namespace
