#include <cmath>
#include <cstring>

#include "flight/step.h"
#include "flight_fixture.h"

namespace ascent::core {

namespace {

struct Snapshot {
    double t, vh, h0, vv, r0, turn, Me, mdot, Fvac, dV;
};

Snapshot snap(const FlightState& fs) {
    return {fs.t.value(),    fs.vh.value(), fs.h0.value(),   fs.vv.value(),   fs.r0.value(),
            fs.turn.value(), fs.Me.value(), fs.mdot.value(), fs.Fvac.value(), fs.dV.value()};
}

// Specific orbital energy and angular momentum of the inertial state.
double energy(const FlightState& fs) {
    const long double r = fs.h0.value() + R_earth;
    return (double)((X(fs.vh) * fs.vh + X(fs.vv) * fs.vv) / 2 - mu_earth / r);
}
double momentum(const FlightState& fs) { return (double)(X(fs.vh) * (fs.h0.value() + R_earth)); }

} // namespace

using StepTest = FlightFixture;

TEST_F(StepTest, ZeroLengthStepChangesNothingButHandsOnItsLine) {
    const Snapshot before = snap(fs);
    fs.dt = 0.0;
    flight_step(fs);
    const Snapshot after = snap(fs);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
    EXPECT_EQ(1u, lines.size());
}

// Whether anyone watches, the flight is the same: the observer is handed
// values and changes none.
TEST_F(StepTest, TheObserverChangesNothingOfTheFlight) {
    struct End {
        Snapshot s;
        double alpha, kgain, hp, ha;
    };
    End end[2];
    for (int watched : {0, 1}) {
        SetUp();
        if (!watched) fs.observer = {};
        fs.mode = Steering::guided;
        fs.guid_init = true;
        fs.kexp = 2.0;
        fs.maxa = 0.2;
        for (int i = 0; i < 30; ++i) flight_step(fs);
        end[watched] = {snap(fs), fs.alpha.value(), fs.kgain.value(), fs.hp.value(), fs.ha.value()};
        EXPECT_EQ(lines.size(), watched ? 30u : 0u);
    }
    EXPECT_EQ(0, std::memcmp(&end[0], &end[1], sizeof end[0]));
}

TEST_F(StepTest, BackwardStepRetracesTheForwardStep) {
    const Snapshot start = snap(fs);
    for (int mode : {0, 1, 2}) {
        set_core_stage_state(fs);
        fs.mode = Steering(mode);
        fs.guid_init = true;
        fs.kexp = 2.0;
        fs.maxa = 0.2;
        fs.Fdot = -20000.0;
        fs.mddot = 3.0;
        fs.turn_rate = 0.001;
        fs.dt = 1.0;
        flight_step(fs);
        fs.dt = -1.0;
        flight_step(fs);
        const Snapshot back = snap(fs);
        EXPECT_NEAR(back.t, start.t, 1e-12) << "mode " << mode;
        EXPECT_NEAR(back.h0, start.h0, 1e-3) << "mode " << mode;
        EXPECT_NEAR(back.vh, start.vh, 1e-5) << "mode " << mode;
        EXPECT_NEAR(back.vv, start.vv, 1e-5) << "mode " << mode;
        EXPECT_NEAR(back.Me, start.Me, 1e-6) << "mode " << mode;
        EXPECT_NEAR(back.Fvac, start.Fvac, 1e-6) << "mode " << mode;
        EXPECT_NEAR(back.turn, start.turn, 1e-15) << "mode " << mode;
    }
}

TEST_F(StepTest, UnpoweredFlightWithoutAirKeepsEnergyAndMomentum) {
    fs.mode = Steering::coast;
    fs.Fvac = 0.0;
    fs.mdot = 0.0;
    fs.h0 = 200000.0;
    fs.vv = 0.0;
    fs.vh = 7900.0;
    const double E0 = energy(fs), L0 = momentum(fs), dV0 = fs.dV.value();
    for (int i = 0; i < 3000; ++i) flight_step(fs);
    EXPECT_NEAR(energy(fs), E0, std::fabs(E0) * 1e-9);
    EXPECT_NEAR(momentum(fs), L0, L0 * 1e-9);
    EXPECT_EQ(fs.dV.value(), dV0);
    EXPECT_EQ(fs.alpha.value(), 0.0);
}

TEST_F(StepTest, GuidanceKeepsAlphaWithinTheLimit) {
    for (double maxa_deg : {0.0, 1.0, 5.0, 30.0}) {
        set_core_stage_state(fs);
        fs.mode = Steering::guided;
        fs.guid_init = true;
        fs.kexp = 2.0;
        fs.maxa = maxa_deg * 3.14159265358979323846 / 180;
        for (int i = 0; i < 100; ++i) {
            flight_step(fs);
            ASSERT_LE(std::fabs(fs.alpha.value()), fs.maxa.value()) << maxa_deg << " deg, step " << i;
            ASSERT_FALSE(fs.guid_init);
        }
    }
}

TEST_F(StepTest, ZeroMaxaFliesAlongTheInertialFlightPath) {
    fs.mode = Steering::guided;
    fs.guid_init = true;
    fs.kexp = 2.0;
    fs.maxa = 0.0;
    for (int i = 0; i < 20; ++i) {
        flight_step(fs);
        EXPECT_EQ(fs.alpha.value(), 0.0);
    }
    // The same state flown open loop with the thrust held on the inertial
    // path (alpha 0, no turn) must give the same trajectory.
    const Snapshot guided = snap(fs);
    set_core_stage_state(fs);
    fs.mode = Steering::open_loop;
    fs.air_rel = false;
    fs.alpha = 0.0;
    for (int i = 0; i < 20; ++i) flight_step(fs);
    const Snapshot open = snap(fs);
    EXPECT_NEAR(guided.h0, open.h0, 1e-6);
    EXPECT_NEAR(guided.vh, open.vh, 1e-9);
    EXPECT_NEAR(guided.vv, open.vv, 1e-9);
}

TEST_F(StepTest, FirstGuidedStepTargetsThePresentVerticalAcceleration) {
    // A gain computed from the present state makes the commanded vertical
    // acceleration continuous: the first guided step with maxa wide open
    // changes vv by about what the open-loop step at the same alpha does.
    fs.alpha = 0.05;
    fs.air_rel = false;
    fs.dt = 0.01;
    flight_step(fs);
    const double open_dvv = fs.vv.value() - 900.0;
    set_core_stage_state(fs);
    fs.alpha = 0.05;
    fs.mode = Steering::guided;
    fs.guid_init = true;
    fs.kexp = 2.0;
    fs.maxa = 1.5;
    fs.dt = 0.01;
    flight_step(fs);
    EXPECT_NEAR(fs.vv.value() - 900.0, open_dvv, std::fabs(open_dvv) * 1e-3);
}

// The line's values as the report prints them: angles in degrees, the
// vehicle's whole mass, the integer columns not yet rounded.
TEST_F(StepTest, TheLineHandedOnHoldsTheStepsValues) {
    fs.mode = Steering::coast;
    fs.h0 = 200000.0;
    fs.vv = 0.0;
    fs.vh = 7784.0;
    fs.r0 = 70000.5;
    fs.Fvac = 0.0;
    fs.mdot = 0.0;
    fs.Me = 0.0;
    fs.m0 = 93496.1;
    fs.t = 1141.29;
    fs.dt = 0.0;
    flight_step(fs);
    ASSERT_EQ(lines.size(), 1u);
    const TelemetryLine& l = lines[0];
    EXPECT_EQ((double)l.t, 1141.29);
    EXPECT_EQ((double)l.a, 0.0);
    EXPECT_EQ((double)l.vi, 7784.0);
    EXPECT_EQ((double)l.h0, 200000.0);
    EXPECT_EQ((double)l.r0, 70000.5);
    EXPECT_EQ((double)l.alpha, 0.0);
    EXPECT_EQ((double)l.q, 0.0);
    EXPECT_EQ((double)l.m, 93496.1);
    // Level flight: the flight path is horizontal, in degrees.
    EXPECT_EQ((double)l.beta, 0.0);

    fs.vv = 7784.0 * std::tan(0.1);
    flight_step(fs);
    EXPECT_NEAR((double)lines[1].beta, 0.1 * 180 / 3.14159265358979323846, 1e-9);
}

TEST_F(StepTest, NegativeEccentricitySquareGivesPerigeeAtTheCentre) {
    // A circular orbit: e2 comes out at or just below zero by rounding.
    fs.mode = Steering::coast;
    fs.Fvac = 0.0;
    fs.dt = 0.0;
    fs.vv = 0.0;
    fs.h0 = 200000.0;
    fs.vh = 7784.245749961075;
    bool seen_negative = false;
    for (int i = -200; i <= 200 && !seen_negative; ++i) {
        fs.vh = 7784.245749961075 + i * 1e-12;
        flight_step(fs);
        const long double r = fs.h0.value() + R_earth;
        const long double vhr = X(fs.vh) * r;
        const R e2 = 1 - vhr * vhr / (fs.sma * mu_earth);
        if (e2.value() < 0) {
            seen_negative = true;
            EXPECT_EQ(fs.ecc.value(), 1.0);
            EXPECT_EQ(fs.hp.value(), -6378165.0);
            EXPECT_EQ(fs.ha.value(), (double)(2 * X(fs.sma) - R_earth));
        }
    }
    EXPECT_TRUE(seen_negative);
}

TEST_F(StepTest, StacksHeavierThanTheVehicleAreSkipped) {
    fs.F_max[1] = 1.0;
    fs.F_max[2] = 1.0;
    fs.F_max[3] = 1.0;
    fs.m0 = 124081.0 + 115314.0;
    fs.Me = 500000.0; // vehicle 739395 kg: lighter than stacks 1 and 2
    fs.dt = 0.0;
    flight_step(fs);
    EXPECT_EQ(fs.F_max[1].value(), 1.0);
    EXPECT_EQ(fs.F_max[2].value(), 1.0);
    EXPECT_GT(fs.F_max[3].value(), 1.0);
    EXPECT_EQ(fs.t_F_max[3].value(), 150.0);
    // A tie with the stored maximum keeps the earlier time.
    fs.t = 160.0;
    const double kept = fs.F_max[3].value();
    flight_step(fs);
    EXPECT_EQ(fs.F_max[3].value(), kept);
    EXPECT_EQ(fs.t_F_max[3].value(), 150.0);
}

namespace {

// The state of a Kepler orbit T seconds after perigee, from Kepler's
// equation: altitude, horizontal and radial velocity.
struct Kepler {
    long double h0, vh, vv;
};
Kepler kepler_after(long double r_p, long double e, long double T) {
    const long double a = r_p / (1 - e), n = std::sqrt(mu_earth / (a * a * a));
    const long double M = n * T;
    long double E = M;
    for (int i = 0; i < 50; ++i) E -= (E - e * std::sin(E) - M) / (1 - e * std::cos(E));
    const long double r = a * (1 - e * std::cos(E));
    const long double h = std::sqrt(mu_earth * a * (1 - e * e)); // angular momentum per unit mass
    const long double vv = std::sqrt(mu_earth * a) * e * std::sin(E) / r;
    return {r - R_earth, h / r, vv};
}

} // namespace

// The classical Runge-Kutta method is of fourth order: on a coasting,
// slightly eccentric orbit, halving the step divides the error at a fixed
// time by about 2^4.
TEST_F(StepTest, IntegratorConvergesAtFourthOrder) {
    const long double r_p = R_earth + 200000, e = 0.05, T = 1200;
    const Kepler exact = kepler_after(r_p, e, T);
    double err_h[3], err_vh[3];
    const double steps[3] = {40, 20, 10};
    for (int k = 0; k < 3; ++k) {
        reset_state();
        fs.mode = Steering::coast;
        fs.m0 = 1000.0;
        fs.h0 = 200000.0;
        fs.vh = std::sqrt(mu_earth * (1 + e) / r_p);
        fs.dt = steps[k];
        for (int i = 0; i < T / steps[k]; ++i) flight_step(fs);
        ASSERT_EQ(fs.t.value(), (double)T);
        err_h[k] = std::fabs(fs.h0.value() - (double)exact.h0);
        err_vh[k] = std::fabs(fs.vh.value() - (double)exact.vh);
    }
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(steps[k]);
        EXPECT_NEAR(err_h[k] / err_h[k + 1], 16, 2);
        EXPECT_NEAR(err_vh[k] / err_vh[k + 1], 16, 2);
    }
}

} // namespace ascent::core
