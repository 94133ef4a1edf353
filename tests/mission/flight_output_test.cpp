// What the mission makes of the lines its flight's steps hand on: the
// report's telemetry line and the plot files' lines in the notations of
// the result's table, the running extremes only with a report file, and
// the flight's log even where nothing is written.
#include <cmath>

#include "ascent/ascent.h"
#include "e2e/run_program.h"
#include "flight/step.h"
#include "mission/mission_fixture.h"

namespace ascent::core {

using FlightOutput = MissionFixture;

// The vehicle coasting in a near-circular orbit: every column known.
void coasting(FlightState& fs) {
    fs.mode = Steering::coast;
    fs.h0 = 200000.0;
    fs.vv = 0.0;
    fs.vh = 7784.0;
    fs.Fvac = 0.0;
    fs.mdot = 0.0;
    fs.Me = 0.0;
    fs.m0 = 93496.1;
    fs.t = 1141.29;
    fs.dt = 0.0;
}

TEST_F(FlightOutput, TelemetryAndPlotLinesHaveTheirColumns) {
    open_plots();
    coasting(fs);
    flight_step(fs);
    const std::string line = report();
    // t F7.2, a F6.1, vi I6, h0 I8, r0 I10, alpha beta theta F7.2, Pq F9.1, m F10.1
    EXPECT_EQ(line.substr(0, 7), "1141.29");
    EXPECT_EQ(line.substr(7, 6), "   0.0");
    EXPECT_EQ(line.substr(13, 6), "  7784");
    EXPECT_EQ(line.substr(19, 8), "  200000");
    EXPECT_EQ(line.substr(27, 10), "     70000");
    EXPECT_EQ(line.substr(37, 7), "   0.00");
    EXPECT_EQ(line.substr(44, 7), "   0.00");
    EXPECT_EQ(line.substr(58, 9), "      0.0");
    EXPECT_EQ(line.substr(67, 12), "   93496.1\r\n");
    EXPECT_EQ(line.size(), 79u);
    for (auto& p : Plot) close_channel(p);
    EXPECT_EQ(file("speed.dat"), "1141.29 7.784\r\n");
    EXPECT_EQ(file("height.dat"), "1141.29  200.000\r\n");
    EXPECT_EQ(file("accel.dat"), "1141.29   0.000\r\n");
    EXPECT_EQ(file("dynpres.dat"), "1141.29   0.0000\r\n");
}

TEST_F(FlightOutput, IntegerColumnsRoundHalvesToEven) {
    fs.mode = Steering::coast;
    fs.Fvac = 0.0;
    fs.dt = 0.0;
    fs.h0 = 2.5;
    fs.r0 = 3.5;
    fs.t = 0.0;
    flight_step(fs);
    const std::string line = report();
    EXPECT_EQ(line.substr(19, 8), "       2");
    EXPECT_EQ(line.substr(27, 10), "         4");
}

// The running extremes are the report file's: on the console the summary
// shows none, and the steps flown then do not count.
TEST_F(FlightOutput, ExtremesAreTrackedOnlyWithAReportFile) {
    fs.dt = 1.0;
    flight_step(fs);
    EXPECT_EQ(m.memory.a_max.value(), 0.0);
    EXPECT_EQ(m.memory.Pq_max.value(), 0.0);
    open_plots();
    flight_step(fs);
    EXPECT_GT(m.memory.a_max.value(), 0.0);
    EXPECT_GT(m.memory.Pq_max.value(), 0.0);
    EXPECT_EQ(m.memory.t_a_max.value(), fs.t.value());
    EXPECT_EQ(m.memory.t_Pq_max.value(), fs.t.value());
    // The log keeps the flight's own peaks either way.
    EXPECT_EQ(log.t_a_peak, fs.t.value());
    EXPECT_EQ(log.lines, 2u);
}

// Nowhere to write: no line reaches a channel, yet the log counts every
// line and keeps the last one's time and height (a stop reports them) and
// the flight's peaks (the summary's maxima).
TEST_F(FlightOutput, NowhereToWriteStillKeepsTheLog) {
    close_channel(Report);
    open_discard(Report);
    for (auto& p : Plot) open_discard(p);
    m.to_file = true; // no report is not the console
    log.keep_rows = false;
    fs.dt = 1.0;
    for (int i = 0; i < 5; ++i) flight_step(fs);
    EXPECT_EQ(log.lines, 5u);
    EXPECT_EQ(log.last_t, fs.t.value());
    EXPECT_EQ(log.last_h0, fs.h0.value());
    EXPECT_GT(log.q_peak, 0.0);
    EXPECT_TRUE(log.rows.empty());
    EXPECT_GT(m.memory.Pq_max.value(), 0.0);
    for (auto& p : Plot) close_channel(p);
    close_channel(Report);
    EXPECT_EQ(file("report.txt"), "");
    EXPECT_EQ(file("speed.dat"), "");
}

// The summary's maxima are the session's, from every flight with a report
// file: a later flight with a lower peak still shows the earlier one, while
// its own result gives its own.
TEST(SessionExtremes, TheSummaryShowsTheLargestOfEveryFlightSoFar) {
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(e2e::source_path("data/s1.dat").string());
    ascent::Session session(o);
    const ascent::FlightResult high = session.fly(10, 20);
    const size_t first_end = session.report().size();
    const ascent::FlightResult low = session.fly(4, 20);
    ASSERT_EQ(high.outcome, ascent::Outcome::completed);
    ASSERT_EQ(low.outcome, ascent::Outcome::completed);
    const ascent::Summary &a = *high.summary, &b = *low.summary;
    ASSERT_GT(a.max_q_pa.value, b.max_q_pa.value) << "the flights no longer show it";
    const std::string second = session.report().substr(first_end);
    EXPECT_NE(second.find("Maximum dynamic pressure = " + a.max_q_pa.text + " Pa at " + a.t_max_q_s.text + " s"),
              std::string::npos)
        << second.substr(second.find("Maximum dyn"), 60);
}

} // namespace ascent::core
