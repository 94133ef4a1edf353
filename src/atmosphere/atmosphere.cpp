/*
 * Computes pressure, density and sound speed at an altitude. atmosphere() goes through the
 * caller's memo, keyed by the altitude, and query() does the work: it converts the altitude, then
 * uses closed layer formulas below 86 km or splines of logarithms above. Both branches read one
 * shared set of tables, built once from the constants here. The lower layers are filled from the
 * ground up, since each base follows from the one beneath it.
 */
#include "atmosphere/atmosphere.h"

#include <cmath>

namespace ascent::core {

const double Hb[n_layers] = {0, 11000, 20000, 32000, 47000, 51000, 71000, 84852};
const double Lb[n_layers] = {-0.0065, 0, 0.001, 0.0028, 0, -0.0028, -0.002, 0};

const double Zu[n_upper] = {86000,  100000, 115000, 130000, 150000, 175000, 200000, 250000,
                            300000, 400000, 500000, 600000, 700000, 800000, 900000, 1000000};
const double Pu[n_upper] = {0.37338,    0.032011,   0.0040096,  0.0012505,  0.00045422, 0.00017936,
                            8.4736e-05, 2.4767e-05, 8.7704e-06, 1.4518e-06, 3.0236e-07, 8.213e-08,
                            3.1908e-08, 1.7036e-08, 1.0873e-08, 7.5138e-09};
const double Ru[n_upper] = {6.958e-06, 5.604e-07, 4.289e-08, 8.152e-09, 2.076e-09, 6.339e-10, 2.541e-10, 6.073e-11,
                            1.916e-11, 2.803e-12, 5.215e-13, 1.137e-13, 3.07e-14,  1.136e-14, 5.759e-15, 3.561e-15};

namespace {

constexpr double T_sea = 288.15; // [K] sea-level temperature
constexpr double Z_switch = 86000;
constexpr double Z_clamp = 1000000;

} // namespace

const AtmosphereTables& atmosphere_tables() {
    static const AtmosphereTables tables = prepare_atmosphere();
    return tables;
}

AtmosphereTables prepare_atmosphere() {
    AtmosphereTables A;
    init_lower_layers(A);
    init_upper_table(A);
    return A;
}

void init_lower_layers(AtmosphereTables& A) {
    R* Tb = A.Tb;
    R* Pb = A.Pb;
    Tb[0] = T_sea;
    Pb[0] = P_sea;
    for (int i = 0; i <= 6; ++i) {
        // Linear temperature across the layer: for i = 0, 11000 * -0.0065 + 288.15 = 216.65 K.
        Tb[i + 1] = (X(Hb[i + 1]) - Hb[i]) * Lb[i] + Tb[i];
        // A layer of constant temperature needs its own exponential form, because the gradient
        // form divides by Lb[i].
        if (same(Lb[i], 0))
            Pb[i + 1] = std::exp((X(Hb[i + 1]) - Hb[i]) * -K_hyd / Tb[i]) * Pb[i];
        else
            Pb[i + 1] = std::exp(std::log(Tb[i] / Tb[i + 1]) * K_hyd / Lb[i]) * Pb[i];
    }
}

void init_upper_table(AtmosphereTables& A) {
    for (int i = 0; i < n_upper; ++i) {
        // Pressure falls from about 0.37 to 7.5e-9 Pa over the table; fitting logarithms keeps
        // that range manageable and the interpolated values positive.
        A.lnPu.y[i] = std::log(X(Pu[i]));
        A.lnRu.y[i] = std::log(X(Ru[i]));
    }
    fit_spline(Zu, A.lnPu);
    fit_spline(Zu, A.lnRu);
}

void fit_spline(const double (&xin)[n_upper], SplineTable& S) {
    R x[n_upper], h[n_upper], rhs[n_upper], l[n_upper], mu[n_upper], z[n_upper];
    for (int i = 0; i < n_upper; ++i) x[i] = xin[i];
    const R* y = S.y;
    for (int i = 0; i <= 14; ++i) h[i] = x[i + 1] - x[i];
    for (int i = 1; i <= 14; ++i)
        rhs[i] = 3 * (h[i - 1] * y[i + 1] - (x[i + 1] - x[i - 1]) * y[i] + h[i] * y[i - 1]) / (h[i] * h[i - 1]);
    // Natural end conditions: the second-order coefficient is zero at both ends, here and through
    // c[15] below.
    l[0] = 1;
    mu[0] = 0;
    z[0] = 0;
    // Forward elimination of the tridiagonal system for c; each row uses the mu and z of the row
    // before.
    for (int i = 1; i <= 14; ++i) {
        l[i] = 2 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l[i];
        z[i] = (rhs[i] - h[i - 1] * z[i - 1]) / l[i];
    }
    z[15] = 0;
    S.c[15] = 0;
    // Back substitution runs downward because interval j needs c[j + 1]. Entry 15 closes the last
    // interval and gets no b or d.
    for (int j = 14; j >= 0; --j) {
        S.c[j] = z[j] - mu[j] * S.c[j + 1];
        S.b[j] = (y[j + 1] - y[j]) / h[j] - h[j] * (S.c[j + 1] + 2 * S.c[j]) / 3;
        S.d[j] = (S.c[j + 1] - S.c[j]) / (3 * h[j]);
    }
}

namespace {

AirData query(R z);

} // namespace

void atmosphere(AtmosphereMemo& memo, R& pressure, R& density, R& sound_speed, R z) {
    const AirData a = memo.get({z.value()}, [&] { return query(z); });
    pressure = a.p;
    density = a.rho;
    sound_speed = a.c;
}

namespace {

AirData query(R z) {
    const AtmosphereTables& A = atmosphere_tables();
    const R* Tb = A.Tb;
    const R* Pb = A.Pb;
    AirData a;
    // H is the geopotential altitude, using site gravity over R_earth; Z is the geometric altitude
    // with the same H on the standard's own radius. Both are 0 at z = 0.
    R H = gL / g0 * R_earth * z / (z + R_earth);
    R Z = H * R_geo / (R_geo - H);
    if (Z < Z_switch) {
        // The strict test leaves an H exactly on a boundary in the layer beneath; a negative H
        // stays in layer 0 and extrapolates it.
        int i = 0;
        while (i < 7 && Hb[i + 1] < H) ++i;
        R T = (H - Hb[i]) * Lb[i] + Tb[i];
        if (same(Lb[i], 0))
            a.p = std::exp((H - Hb[i]) * -K_hyd / Tb[i]) * Pb[i];
        else
            a.p = std::exp(std::log(Tb[i] / T) * K_hyd / Lb[i]) * Pb[i];
        a.rho = a.p / T * K_rho;
        a.c = std::sqrt(T * K_snd);
        return a;
    }
    // The clamp also bounds the search below: at 1000 km it stops at i = 14, the last interval
    // with coefficients.
    if (Z > Z_clamp) Z = Z_clamp;
    int i = 0;
    while (Zu[i + 1] < Z) ++i;
    R s = Z - Zu[i];
    const SplineTable& P = A.lnPu;
    const SplineTable& D = A.lnRu;
    a.p = std::exp(((P.d[i] * s + P.c[i]) * s + P.b[i]) * s + P.y[i]);
    a.rho = std::exp(((D.d[i] * s + D.c[i]) * s + D.b[i]) * s + D.y[i]);
    // Sound speed is constant up here, from the topmost base temperature: about 186.95 K gives 274
    // m/s.
    a.c = std::sqrt(Tb[7] * K_snd);
    return a;
}

} // namespace

} // namespace ascent::core
