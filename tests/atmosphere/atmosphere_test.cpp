#include <gtest/gtest.h>

#include <cmath>

#include "atmosphere/atmosphere.h"

namespace ascent::core {

namespace {

const AtmosphereTables& tables = atmosphere_tables();
const R (&Tb)[n_layers] = tables.Tb;
const R (&Pb)[n_layers] = tables.Pb;
const SplineTable& lnPu = tables.lnPu;
const SplineTable& lnRu = tables.lnRu;

struct Air {
    double p, rho, a;
};

Air query(double z) {
    R p, rho, a;
    AtmosphereMemo memo;
    atmosphere(memo, p, rho, a, z);
    return {p.value(), rho.value(), a.value()};
}

// Temperature recovered from the speed of sound; the query gives no
// temperature of its own.
double temperature(const Air& r) { return double(X(r.a) * r.a / K_snd); }

// The query's altitude is geometric above a sphere of radius R_earth under
// the launch-site gravity gL, and it reaches the standard's geopotential H
// through the factor gL/g0; the published 1976 tables are indexed by the
// standard's own geometric altitude (Earth radius R_geo). The two differ by
// tens of metres at 70 km, which is already a percent in pressure, so a
// published altitude Z is mapped back through both conversions to the z that
// the query must be given.
double z_for_standard(double Z) {
    X H = X(Z) * R_geo / (R_geo + Z);
    X k = X(gL) / g0;
    return double(H * R_earth / (k * R_earth - H));
}

void expect_rel(double actual, double expected, double rel, const char* what) {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * rel) << what;
}

using Atmosphere = ::testing::Test;

// ---------------------------------------------------------------------------
// Tables filled at start-up

// gL is the double nearest to mu_earth / R_earth^2, checked in exact integer
// arithmetic: with gL = M 2^(e-53), |gL R^2 - mu| is at most half a unit in
// the last place, 2^(e-54) R^2.
TEST_F(Atmosphere, LaunchSiteGravityIsTheDoubleNearestMuOverRSquared) {
    const __int128 mu = 398600500000000;
    const __int128 R2 = (__int128)R_earth * (__int128)R_earth;
    int e;
    const __int128 M = (__int128)std::ldexp(std::frexp(gL, &e), 53);
    const __int128 diff = 2 * M * R2 - (mu << (54 - e));
    EXPECT_LE(diff < 0 ? -diff : diff, R2);
}

TEST_F(Atmosphere, LayerBaseTemperaturesAndPressures) {
    const double T[n_layers] = {288.15, 216.65, 216.65, 228.65, 270.65, 270.65, 214.65, 186.946};
    // Value and half a unit in the last digit quoted.
    const struct {
        double P, tol;
    } P[n_layers] = {{101325, 0},       {22632.064, 5e-4}, {5474.8887, 5e-5}, {868.01868, 5e-6},
                     {110.90631, 5e-6}, {66.938873, 5e-7}, {3.9564204, 5e-8}, {0.37338359, 5e-9}};
    for (int i = 0; i < n_layers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(Tb[i], T[i], 1e-9);
        EXPECT_NEAR(Pb[i], P[i].P, P[i].tol);
    }
    EXPECT_EQ(Pb[0].value(), 101325.0);
}

// The 1976 table above 86 km, written out here again so that a mistyped
// entry in the program's copy shows.
const double table_p[n_upper] = {0.37338,    0.032011,   0.0040096,  0.0012505,  0.00045422, 0.00017936,
                                 8.4736e-05, 2.4767e-05, 8.7704e-06, 1.4518e-06, 3.0236e-07, 8.213e-08,
                                 3.1908e-08, 1.7036e-08, 1.0873e-08, 7.5138e-09};
const double table_rho[n_upper] = {6.958e-06, 5.604e-07, 4.289e-08, 8.152e-09, 2.076e-09, 6.339e-10,
                                   2.541e-10, 6.073e-11, 1.916e-11, 2.803e-12, 5.215e-13, 1.137e-13,
                                   3.07e-14,  1.136e-14, 5.759e-15, 3.561e-15};

// Both splines: natural ends, ordinates are the logarithms of the table, and
// the pieces join with continuous value, slope and curvature at every inner
// knot. A slip anywhere in the tridiagonal solve breaks the slope or
// curvature joins even where the values still meet.
TEST_F(Atmosphere, SplinesAreNaturalAndJoinAtEveryKnot) {
    const struct {
        const char* name;
        const SplineTable& S;
        const double* table;
    } splines[] = {{"ln pressure", lnPu, table_p}, {"ln density", lnRu, table_rho}};
    for (const auto& sp : splines) {
        SCOPED_TRACE(sp.name);
        const SplineTable& S = sp.S;
        EXPECT_EQ(S.c[0].value(), 0.0);
        EXPECT_EQ(S.c[n_upper - 1].value(), 0.0);
        double cmax = 0, bmax = 0;
        for (int j = 0; j < n_upper - 1; ++j) {
            cmax = std::fmax(cmax, std::fabs(S.c[j]));
            bmax = std::fmax(bmax, std::fabs(S.b[j]));
        }
        for (int j = 0; j < n_upper; ++j) EXPECT_NEAR(S.y[j], double(std::log(X(sp.table[j]))), 1e-13) << j;
        for (int j = 0; j < n_upper - 1; ++j) {
            SCOPED_TRACE(j);
            X h = X(Zu[j + 1]) - Zu[j];
            X value = ((X(S.d[j]) * h + S.c[j]) * h + S.b[j]) * h + S.y[j];
            X slope = (3 * X(S.d[j]) * h + 2 * X(S.c[j])) * h + S.b[j];
            X curvature = 3 * X(S.d[j]) * h + S.c[j];
            EXPECT_NEAR(double(value), S.y[j + 1], 1e-12);
            EXPECT_NEAR(double(curvature), S.c[j + 1], cmax * 1e-9);
            if (j + 1 < n_upper - 1) {
                EXPECT_NEAR(double(slope), S.b[j + 1], bmax * 1e-9);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Query: reference points of the model itself

// A flight's memo answers a repeated altitude from memory and any other
// afresh: its answers are those of fresh queries, in any order.
TEST_F(Atmosphere, RememberedAnswersAreThoseOfFreshQueries) {
    AtmosphereMemo memo;
    for (double z : {5000.0, 5000.0, 90000.0, 5000.0, std::nextafter(5000.0, 6000.0), 0.0}) {
        SCOPED_TRACE(z);
        R p, rho, a;
        atmosphere(memo, p, rho, a, z);
        const Air fresh = query(z);
        EXPECT_EQ(p.value(), fresh.p);
        EXPECT_EQ(rho.value(), fresh.rho);
        EXPECT_EQ(a.value(), fresh.a);
    }
}

TEST_F(Atmosphere, SeaLevel) {
    Air r = query(0);
    EXPECT_EQ(r.p, 101325.0);
    EXPECT_NEAR(r.rho, 1.224999, 5e-7);
    EXPECT_NEAR(r.a, 340.294, 5e-4);
    EXPECT_NEAR(temperature(r), 288.15, 1e-9);
}

// z = 11000 is H = 10971.60, still below the tropopause at 11000.
TEST_F(Atmosphere, ElevenKilometresIsStillTroposphere) {
    Air r = query(11000);
    EXPECT_NEAR(temperature(r), 216.8346, 5e-5);
    EXPECT_NEAR(r.p, 22733.6, 0.05);
}

// z = 86000 is Z = 85928.80: lower branch, layer 6.
TEST_F(Atmosphere, EightySixKilometresIsLowerBranch) {
    Air r = query(86000);
    EXPECT_NEAR(r.p, 0.3781379, 5e-8);
    EXPECT_NEAR(r.a, 274.198, 5e-4);
}

TEST_F(Atmosphere, EightySevenKilometresIsFirstSplineInterval) {
    Air r = query(87000);
    EXPECT_NEAR(r.p, 0.3155821, 5e-8);
    EXPECT_NEAR(r.rho, 5.895309e-06, 5e-13);
    EXPECT_NEAR(r.a, 274.096, 5e-4);
}

TEST_F(Atmosphere, ThousandKilometresIsLastSplineInterval) {
    Air r = query(1000000);
    EXPECT_NEAR(r.p, 7.526386e-09, 5e-16);
    EXPECT_GT(r.p, Pu[15]);
    EXPECT_LT(r.p, Pu[14]);
}

// The switch is decided on the standard's geometric altitude Z = 86000, which
// the query reaches at z = 86071.25. Just below it the lower branch gives
// Pb[7] carried some five centimetres of H up (a part in 1e5 less); just
// above, the spline gives the table's first entry.
TEST_F(Atmosphere, SwitchToUpperBranchAt86000StandardMetres) {
    double z_switch = z_for_standard(86000);
    EXPECT_NEAR(z_switch, 86071.25, 0.005);

    Air below = query(z_switch - 0.001);
    Air above = query(z_switch + 0.001);
    EXPECT_NEAR(below.p, 0.37338, 5e-6);
    EXPECT_LT(below.p, Pb[7]);
    EXPECT_NEAR(above.p, Pu[0], Pu[0] * 1e-6);
    EXPECT_NEAR(above.rho, Ru[0], Ru[0] * 1e-6);
    // Five-digit agreement across the switch, but not the same formula: the
    // lower branch's density is p/T*M0/R*, not the table's 6.958e-06.
    EXPECT_NEAR(below.p, above.p, 5e-6);
    EXPECT_GT(std::fabs(below.rho - Ru[0]), Ru[0] * 1e-5);
}

// Between H = 84852 (z = 86071.21) and Z = 86000 (z = 86071.25) the lower
// branch runs in the isothermal layer 7: the temperature is exactly Tb[7],
// which layer 6's gradient would miss by about 1e-4 K.
TEST_F(Atmosphere, IsothermalBandBelowTheSwitch) {
    const double upper_sound = query(90000).a;
    const double band[] = {86071.215, 86071.23, 86071.245};
    for (double z : band) {
        SCOPED_TRACE(z);
        Air r = query(z);
        EXPECT_EQ(r.a, upper_sound);
        EXPECT_NEAR(r.p, Pb[7], Pb[7] * 1e-5);
        EXPECT_LT(r.p, Pb[7]);
        EXPECT_EQ(r.rho, double(X(r.p) / Tb[7] * K_rho));
    }
    // Just under the band: still layer 6, slightly warmer than Tb[7].
    Air r = query(86071.19);
    EXPECT_GT(temperature(r), Tb[7]);
    EXPECT_NE(r.a, upper_sound);
}

TEST_F(Atmosphere, SpeedOfSoundIsConstantInUpperBranch) {
    const double zs[] = {86100, 87000, 100000, 150000, 400000, 999000, 1000000, 5000000};
    for (double z : zs) EXPECT_NEAR(query(z).a, 274.096, 5e-4) << z;
    EXPECT_EQ(query(86100).a, query(5000000).a);
    EXPECT_EQ(query(86100).a, double(std::sqrt(X(Tb[7]) * K_snd)));
}

// Z is clamped to 1000000 from z = 1000470 on; the top of the table then
// holds at any height.
TEST_F(Atmosphere, ClampAtTopOfTable) {
    Air top = query(1000500);
    EXPECT_NEAR(top.p, Pu[15], Pu[15] * 1e-12);
    EXPECT_NEAR(top.rho, Ru[15], Ru[15] * 1e-12);
    const double higher[] = {1001000, 2000000, 10000000};
    for (double z : higher) {
        SCOPED_TRACE(z);
        Air r = query(z);
        EXPECT_EQ(r.p, top.p);
        EXPECT_EQ(r.rho, top.rho);
    }
    // Just under the clamp the spline is still falling.
    EXPECT_GT(query(1000400).p, top.p);
}

// ---------------------------------------------------------------------------
// Query against published U.S. Standard Atmosphere 1976 values, indexed by
// the standard's geometric altitude. Below 86 km the model is the standard's
// own formula, so it agrees to the five digits published; above, the spline
// through sixteen points is good to a few percent between knots.

TEST_F(Atmosphere, AgreesWithPublishedLowerAtmosphere) {
    const struct {
        double Z, T, p, rho;
    } table[] = {
        {5000, 255.676, 54048, 0.73643},     {11000, 216.774, 22700, 0.36480},    {20000, 216.650, 5529.3, 0.088910},
        {30000, 226.509, 1197.0, 0.018410},  {50000, 270.650, 79.779, 1.0269e-3}, {70000, 219.585, 5.2209, 8.2829e-5},
        {80000, 198.639, 1.0524, 1.8458e-5},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.Z);
        Air r = query(z_for_standard(e.Z));
        EXPECT_NEAR(temperature(r), e.T, 0.002);
        expect_rel(r.p, e.p, 2e-4, "pressure");
        expect_rel(r.rho, e.rho, 2e-4, "density");
    }
}

TEST_F(Atmosphere, AgreesWithPublishedUpperAtmosphere) {
    // At the table's own altitudes the spline must return the table.
    const struct {
        double Z, p, rho;
    } knots[] = {{100000, 0.032011, 5.604e-07}, {150000, 0.00045422, 2.076e-09}, {300000, 8.7704e-06, 1.916e-11}};
    for (const auto& e : knots) {
        SCOPED_TRACE(e.Z);
        Air r = query(z_for_standard(e.Z));
        expect_rel(r.p, e.p, 1e-9, "pressure");
        expect_rel(r.rho, e.rho, 1e-9, "density");
    }
    // Between knots, published values; 0 where not checked.
    const struct {
        double Z, p, rho;
    } between[] = {{90000, 0.18359, 3.416e-06}, {110000, 7.1042e-3, 9.708e-08}, {120000, 2.5382e-3, 2.222e-08},
                   {160000, 0, 1.233e-09},      {180000, 0, 5.194e-10},         {450000, 0, 1.184e-12}};
    for (const auto& e : between) {
        SCOPED_TRACE(e.Z);
        Air r = query(z_for_standard(e.Z));
        if (e.p > 0) expect_rel(r.p, e.p, 0.05, "pressure");
        expect_rel(r.rho, e.rho, 0.05, "density");
    }
}

} // namespace

} // namespace ascent::core
