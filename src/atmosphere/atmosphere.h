// U.S. Standard Atmosphere 1976: seven lower layers below the 86 km switch,
// natural cubic splines of ln pressure and ln density from 86 to 1000 km.
#pragma once

#include "io/real.h"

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

extern R Tb[n_layers]; // [K] temperature at each layer base
extern R Pb[n_layers]; // [Pa] pressure at each layer base
extern R gL;           // [m/s^2] gravity at the launch site
extern SplineTable lnPu, lnRu;

constexpr long double K_hyd = 0.034163194736310365729L;  // [K/m] g0*M0/R*
constexpr long double K_rho = 0.0034836763559737897987L; // [kg K/J] M0/R*
constexpr long double K_snd = 401.87430086589054148L;    // [m^2/(s^2 K)] gamma*R*/M0
constexpr long double g0 = 9.80665L;                     // [m/s^2] standard gravity
constexpr long double R_geo = 6356766.0L;                // [m] Earth radius of the standard

void init_atmosphere();
void init_lower_layers();
void init_upper_table();
void fit_spline(const double (&x)[n_upper], SplineTable& S);

// Pressure [Pa], density [kg/m^3] and speed of sound [m/s] at geometric
// altitude z [m] above the reference sphere.
void atmosphere(R& pressure, R& density, R& sound_speed, R z);
