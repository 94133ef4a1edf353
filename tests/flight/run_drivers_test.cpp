/*
 * Flies the fixture's sample state, which starts at t = 150, through both drivers and checks the
 * time of each step and what dt and tleft hold afterwards.
 */
#include "flight/run_drivers.h"
#include "flight_fixture.h"

namespace ascent::core {

using RunDriversTest = FlightFixture;

TEST_F(RunDriversTest, RunForShortensTheLastStep) {
    fs.tleft = 3.2;
    fs.dt = 1.0;
    run_for(fs);
    EXPECT_EQ(times(), (std::vector<std::string>{" 151.00", " 152.00", " 153.00", " 153.20"}));
    // Three full steps leave 3.2 - 3 = 0.2 only to rounding, hence the tolerance; tleft still
    // holds the last step's length, so it matches dt exactly.
    EXPECT_NEAR(fs.dt.value(), 0.2, 1e-12);
    EXPECT_EQ(fs.tleft.value(), fs.dt.value());
}

TEST_F(RunDriversTest, RunForWithinOneStepTakesOneStep) {
    struct Case {
        double tleft;
        std::vector<std::string> t;
    };
    for (const Case& c : {Case{1.0, {" 151.00"}}, Case{0.0, {" 150.00"}}, Case{-0.5, {" 149.50"}}}) {
        // Empties lines and puts t back to 150, so no case sees the one before.
        SetUp();
        fs.tleft = c.tleft;
        fs.dt = 1.0;
        run_for(fs);
        EXPECT_EQ(times(), c.t) << c.tleft;
        EXPECT_EQ(fs.dt.value(), c.tleft);
    }
}

TEST_F(RunDriversTest, RunToAltitudeStepsBackBelowTheThreshold) {
    fs.h_stop = 64000.0; // climbing at about 900 m/s: passed in the 5th second
    fs.tleft = 10.0;
    fs.dt = 1.0;
    run_to_altitude(fs);
    EXPECT_EQ(times(), (std::vector<std::string>{" 151.00", " 152.00", " 153.00", " 154.00", " 155.00", " 154.00"}));
    EXPECT_LE(fs.h0.value(), 64000.0);
    EXPECT_EQ(fs.dt.value(), -1.0);
    // Five steps forward take tleft from 10 to 5; the step back, with dt = -1, returns one second.
    EXPECT_EQ(fs.tleft.value(), 6.0);
}

TEST_F(RunDriversTest, RunToAltitudeAlreadyAboveTakesOneStepEachWay) {
    fs.h_stop = 100.0;
    fs.tleft = 0.0;
    fs.dt = 0.5;
    run_to_altitude(fs);
    EXPECT_EQ(times(), (std::vector<std::string>{" 150.50", " 150.00"}));
    EXPECT_EQ(fs.dt.value(), -0.5);
    EXPECT_EQ(fs.tleft.value(), 0.0);
}

} // namespace ascent::core
