// Every flight ends: a vehicle that never reaches orbit speed, or a profile
// of more steps than any ascent takes, ends at the step bound as an outcome
// of its own, on the last whole line of its steps, and its session flies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ascent/ascent.h"
#include "e2e/run_program.h"

namespace {

namespace fs = std::filesystem;

// The last line of a text, its line end left off.
std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t.substr(t.rfind('\n') + 1);
}

ascent::SessionOptions weak_upper_stage() {
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(e2e::source_path("data/s1.dat"));
    o.vehicle.main_thrust_N = 11; // an upper stage that can never reach orbit speed
    return o;
}

TEST(StepBound, AVehicleThatNeverReachesOrbitSpeedEndsAsNoOrbit) {
    ascent::Session session(weak_upper_stage());
    const ascent::FlightResult f = session.fly(8, 90);
    ASSERT_EQ(f.outcome, ascent::Outcome::no_orbit);
    ASSERT_TRUE(f.no_orbit);
    EXPECT_FALSE(f.stop);
    EXPECT_FALSE(f.summary);
    EXPECT_FALSE(f.orbit);
    EXPECT_EQ(f.no_orbit->steps, ascent::max_steps);
    // Every step's line, and the pad's two lines before the first step.
    ASSERT_EQ(f.telemetry.size(), ascent::max_steps + 2);
    EXPECT_EQ(f.no_orbit->time_s, f.telemetry.back().time_s);
    EXPECT_EQ(f.no_orbit->altitude_m, f.telemetry.back().altitude_m);
    EXPECT_EQ(f.no_orbit->inertial_speed_m_s, f.telemetry.back().inertial_speed_m_s);
    EXPECT_LT(f.no_orbit->inertial_speed_m_s, 7784.245749961075);
    // The report ends on that line, whole (its time wider than the column
    // of an ascent's, as the notation widens a number, never cuts it).
    const std::string line = last_line(session.report());
    EXPECT_EQ(line.substr(0, line.find(' ')), f.no_orbit->time_text);
    EXPECT_EQ(line.size(), 78u);
    EXPECT_EQ(f.events.back().name, "mainstage");
    EXPECT_FALSE(session.files().count("const_n.pas") && !session.files().at("const_n.pas").empty());

    // The session goes on: the next answer is taken as after any flight.
    EXPECT_TRUE(session.is_open());
    EXPECT_EQ(session.fly(0.5, 20).outcome, ascent::Outcome::refused);
    EXPECT_EQ(session.close(), std::nullopt);
    EXPECT_NE(session.report().find("Error! Turn time must be greater than one second."), std::string::npos);
}

// A profile of 128,400 records 1 ms apart is more steps than the bound in
// the booster phase: the profile is let go, so the next flight reads it
// again from its start and ends the same way.
TEST(StepBound, TheBoundInTheBoosterPhaseLetsTheProfileGo) {
    const fs::path dir = fs::temp_directory_path() / ("ascent-bound-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream out(dir / "s1.dat");
        for (int k = 1; k <= 128400; ++k) out << k / 1000.0 << " 16790000\n";
    }
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file((dir / "s1.dat").string());
    o.telemetry = false;
    ascent::Session session(o);
    for (int flight = 0; flight < 2; ++flight) {
        SCOPED_TRACE(flight);
        const ascent::FlightResult f = session.fly(6, 20);
        ASSERT_EQ(f.outcome, ascent::Outcome::no_orbit);
        EXPECT_EQ(f.no_orbit->time_text, "101.98");
        EXPECT_EQ(f.events.back().name, "end_turn");
    }
    session.close();
    fs::remove_all(dir);
}

// The angle a flight stored, and none where it stored none.
TEST(StepBound, AFlightSaysWhetherItStoredAnAngle) {
    const struct {
        ascent::Number turn_time, maxa;
        bool stored;
    } cases[] = {
        {6, 20, true}, {6, "1e400", false}, {"1e400", 20, false}, {0.5, 20, false}, {6, 0, true},
    };
    for (const auto& c : cases) {
        const ascent::FlightResult f =
            ascent::fly(c.turn_time, c.maxa, ascent::Profile::file(e2e::source_path("data/s1.dat")));
        EXPECT_EQ(f.has_maxa, c.stored) << f.turn_time_s << " " << f.maxa_deg;
    }
}

} // namespace
