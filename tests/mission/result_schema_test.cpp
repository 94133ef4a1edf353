// The result's table of values: the notations it gives are those the report
// prints, so that what is formatted from it (a stop's texts, the module's
// printed maxima, Value::text) reads as the report does.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "ascent/ascent.h"
#include "e2e/run_program.h"
#include "mission/result_schema.h"

namespace {

using namespace ascent::core;

// Splits at each '\n' and drops one trailing '\r', so that "x\r\n" comes back as "x". The rows the
// test builds with padded() carry no line end and could match nothing otherwise.
std::vector<std::string> report_lines(const std::string& report) {
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The string is built from the length format() returns, so the buffer needs no terminating zero,
// and leading blanks stay part of the text.
std::string padded(X x, const schema::Notation& n) {
    char text[fmt_max];
    return std::string(text, (size_t)schema::format(text, x, n));
}

// Flown on the first call and kept for the whole run, so both tests that use it look at the same
// const result without a second flight.
const ascent::FlightResult& flight() {
    static const ascent::FlightResult f = ascent::fly(6, "20", ascent::Profile::file(e2e::source_path("data/s1.dat")));
    return f;
}

TEST(ResultSchema, TelemetryRowsFormattedByTheTableAreTheReportsLines) {
    const ascent::FlightResult& f = flight();
    ASSERT_EQ(f.outcome, ascent::Outcome::completed);
    // The report mixes telemetry with other text, so a row is only looked up among all lines; its
    // position is not checked here.
    std::set<std::string> lines;
    for (const std::string& l : report_lines(f.report)) lines.insert(l);
    // The fields are joined in the table's order with nothing between them, so one width that is
    // off shifts every later column and the row is no longer found.
    for (size_t i = 0; i < f.telemetry.size(); ++i) {
        std::string line;
        for (const schema::TelemetryField& c : schema::telemetry_fields)
            line += padded(f.telemetry[i].*c.member, c.notation);
        EXPECT_TRUE(lines.count(line)) << "row " << i << ": " << line;
    }
}

TEST(ResultSchema, SummaryValuesPrintInTheReportsNotation) {
    const ascent::FlightResult& f = flight();
    ASSERT_TRUE(f.summary);
    const std::string& r = f.report;
    // The report's label before each value, for a flight of a report file.
    const std::pair<const char*, ascent::Value ascent::Summary::*> labelled[] = {
        {"Perigee = ", &ascent::Summary::perigee_km},
        {"Apogee = ", &ascent::Summary::apogee_km},
        {"Average Altitude = ", &ascent::Summary::average_km},
        {"\xb1", &ascent::Summary::spread_km},
        {"delta-V = ", &ascent::Summary::delta_v_m_s},
        {"  SC_M    = ", &ascent::Summary::sc_m_kg},
        {"Remaining propellant = ", &ascent::Summary::remaining_propellant_kg},
        {"Recommended maxa = ", &ascent::Summary::recommended_maxa_deg},
    };
    // The text has no padding of its own, so the blanks of the report's column are put back first:
    // width 7 and a text of 5 characters give 2 blanks. The max() matters for a text wider than
    // its field, where the negative difference would turn into a huge size_t.
    for (const auto& [label, member] : labelled) {
        const schema::SummaryField& field = schema::field(member);
        const std::string& text = ((*f.summary).*member).text;
        const std::string blanks((size_t)std::max(0, field.notation.width - (int)text.size()), ' ');
        EXPECT_NE(r.find(label + blanks + text), std::string::npos) << field.name;
    }
}

TEST(ResultSchema, NamesAreOneEachAndMembersFindTheirEntries) {
    // One set serves both tables, so a summary value and a telemetry column may not share a name
    // either. The address comparisons ask for the table's own entry: a copy, or an earlier entry
    // with the same member, would fail.
    std::set<std::string> names;
    for (const schema::SummaryField& f : schema::summary_fields) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_EQ(&schema::field(f.member), &f) << f.name;
    }
    for (const schema::TelemetryField& f : schema::telemetry_fields) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_EQ(&schema::field(f.member), &f) << f.name;
    }
    // Being a static_assert, this also requires that the lookup by member works at compile time.
    static_assert(std::string_view(schema::field(&ascent::Summary::max_q_pa).name) == "max_q_pa");
}

} // namespace
