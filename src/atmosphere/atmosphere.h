// U.S. Standard Atmosphere 1976: seven lower layers below the 86 km switch,
// natural cubic splines of ln pressure and ln density from 86 to 1000 km.
#pragma once

#include "numeric/last_answer.h"
#include "numeric/real.h"

namespace ascent::core {

// [m] radius of the reference sphere above which the flight measures
// altitudes; the query converts such an altitude to the standard's own.
constexpr long double R_earth = 6378165.0L;

constexpr double P_sea = 101325; // [Pa] sea-level pressure of the 1976 standard

constexpr int n_layers = 8;
constexpr int n_upper = 16;

// Lower layers, from the 1976 standard: base geopotential altitude [m] and
// temperature gradient [K/m].
extern const double Hb[n_layers];
extern const double Lb[n_layers];

// Upper region, from the 1976 standard: geometric altitude [m], pressure
// [Pa], density [kg/m^3].
extern const double Zu[n_upper];
extern const double Pu[n_upper];
extern const double Ru[n_upper];

struct SplineTable {
    R y[n_upper]; // ln of the tabulated value at Zu[i]
    R b[n_upper]; // first-order coefficient of interval i
    R c[n_upper]; // second-order coefficient
    R d[n_upper]; // third-order coefficient
};

// [m/s^2] gravity at the launch site: the double nearest mu_earth / R_earth^2.
constexpr double gL = 9.798200881516824;

// What the tables hold once they are prepared; read-only afterwards.
struct AtmosphereTables {
    R Tb[n_layers]; // [K] temperature at each layer base
    R Pb[n_layers]; // [Pa] pressure at each layer base
    SplineTable lnPu, lnRu;
};

constexpr long double K_hyd = 0.034163194736310365729L;  // [K/m] g0*M0/R*
constexpr long double K_rho = 0.0034836763559737897987L; // [kg K/J] M0/R*
constexpr long double K_snd = 401.87430086589054148L;    // [m^2/(s^2 K)] gamma*R*/M0
constexpr long double g0 = 9.80665L;                     // [m/s^2] standard gravity
constexpr long double R_geo = 6356766.0L;                // [m] Earth radius of the standard

// The tables of every flight, prepared on first use (thread-safe) under
// the flight's floating-point settings and never changed afterwards.
const AtmosphereTables& atmosphere_tables();

AtmosphereTables prepare_atmosphere();
void init_lower_layers(AtmosphereTables& A);
void init_upper_table(AtmosphereTables& A);
void fit_spline(const double (&x)[n_upper], SplineTable& S);

struct AirData {
    R p;   // [Pa] pressure
    R rho; // [kg/m^3] density
    R c;   // [m/s] speed of sound
};

// The query is asked twice in a row for the same altitude (at the end of a
// step and at the first stage of the next); a flight keeps its last answer.
using AtmosphereMemo = LastAnswer<1, AirData>;

// Pressure [Pa], density [kg/m^3] and speed of sound [m/s] at geometric
// altitude z [m] above the reference sphere.
void atmosphere(AtmosphereMemo& memo, R& pressure, R& density, R& sound_speed, R z);

} // namespace ascent::core
