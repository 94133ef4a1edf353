// An answer given as text is read once, as the console program reads what
// is typed at its prompt, whether it is read alone (read_number) or flown;
// a flight given the value read is the flight given the text, and both are
// the program's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "ascent/ascent.h"
#include "e2e/run_program.h"

namespace {

std::string shipped() { return *e2e::read_bytes(e2e::source_path("data/s1.dat")); }

// The program's session: a report file, one flight at 6 s with the angle
// typed as given, then -1.
e2e::RunResult program_with_angle(const std::string& typed) {
    e2e::RunOptions o;
    o.input = "r.txt\n6\n" + typed + "\n-1\n";
    o.files["s1.dat"] = shipped();
    return e2e::run_program(o);
}

// The library's session of the same answers, its report and files in
// memory.
struct Flown {
    ascent::FlightResult flight;
    std::string report;
    std::map<std::string, std::string> files;
};

Flown library_with_angle(const ascent::Number& maxa) {
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(e2e::source_path("data/s1.dat").string());
    ascent::Session s(o);
    Flown f{s.fly(6, maxa), "", {}};
    s.close();
    f.report = s.report();
    f.files = s.files();
    return f;
}

const char* const file_names[] = {"speed.dat", "height.dat", "accel.dat", "dynpres.dat", "const_n.pas"};

TEST(ReadNumber, ReadsAsTheProgramReadsATypedAnswer) {
    // stop: the code reading raises, 0 for a value.
    const struct {
        const char* text;
        int stop;
        double value;
    } table[] = {
        {"20.0052", 0, 20.0052},
        // Just above the half-way point between 20 and the next double:
        // to extended precision the half-way point itself, then 20 by
        // ties to even, where strtod rounds up.
        {"20.0000000000000017763568395", 0, 20},
        {"1e1", 0, 10},
        {" 7", 0, 7},
        {"20 degrees", 0, 20},
        {".5", 0, 0.5},
        {"5.", 0, 5},
        {"-0", 0, -0.0},
        {"abc", 106, 0},
        {"1,5", 106, 0},
        {"\x1a", 106, 0},
        {"1e400", 205, 0},
    };
    ASSERT_NE(table[1].value, std::strtod(table[1].text, nullptr)); // else the case shows nothing
    for (const auto& c : table) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const ascent::Reading r = ascent::read_number(c.text);
        EXPECT_EQ(r.stop ? r.stop->code : 0, c.stop);
        if (r.stop) {
            EXPECT_FALSE(r.stop->has_last_line);
            EXPECT_EQ(r.value, 0.0);
        } else {
            EXPECT_EQ(r.value, c.value);
            EXPECT_EQ(std::signbit(r.value), std::signbit(c.value));
        }

        // The program reads the same: a flight given the value read (or
        // the text) writes the program's bytes and ends as it does.
        const e2e::RunResult program = program_with_angle(c.text);
        const Flown by_text = library_with_angle(c.text);
        EXPECT_EQ(by_text.report, program.file("r.txt"));
        EXPECT_EQ(by_text.flight.stop ? by_text.flight.stop->code : 0, program.exit_code) << program.err;
        if (program.exit_code == 0) {
            for (const char* name : file_names) EXPECT_EQ(by_text.files.at(name), program.file(name)) << name;
        }
        if (r.stop) continue;
        const Flown by_value = library_with_angle(r.value);
        EXPECT_EQ(by_value.report, by_text.report);
        EXPECT_EQ(by_value.files, by_text.files);
        EXPECT_EQ(by_value.flight.outcome, by_text.flight.outcome);
        EXPECT_EQ(std::memcmp(&by_value.flight.maxa_deg, &by_text.flight.maxa_deg, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&by_text.flight.maxa_deg, &r.value, sizeof(double)), 0);
    }
}

// A text without any token is no answer: the program reads on to the next
// line; the library has no next line and refuses it.
TEST(ReadNumber, ATextWithoutATokenIsNoAnswer) {
    const e2e::RunResult answered = program_with_angle("20");
    ASSERT_EQ(answered.exit_code, 0) << answered.err;
    for (const char* text : {"", " ", " \t\r"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_THROW(ascent::read_number(text), std::invalid_argument);
        EXPECT_EQ(program_with_angle(std::string(text) + "\n20").file("r.txt"), answered.file("r.txt"));
    }
}

} // namespace
