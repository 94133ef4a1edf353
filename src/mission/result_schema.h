// A flight's named values in one table each: the name the library, the
// Python module and the tools' CSV files give a value, its unit, the member
// of the result that holds it, and the notation the report prints it in.
// The report's summary, Value::text, a stop's texts and the module's
// printed maxima all take their notation from here, and the module binds
// its names from here, so that no width or name is written twice.
#pragma once

#include <string>

#include "ascent/ascent.h"
#include "io/number_format.h"

namespace ascent::core::schema {

// Fw.d, with P significant digits at most; Iw of the value rounded to the
// nearest integer (ties to even) when decimals is negative.
struct Notation {
    int width, decimals, precision = P_double;
};

struct SummaryField {
    const char* name;
    const char* unit;
    Value Summary::*member;
    Notation notation; // as the report's summary prints it
    const char* doc;   // what it is, without the unit
};

struct TelemetryField {
    const char* name;
    const char* unit;
    double TelemetryRow::*member;
    Notation notation; // as a telemetry line prints it
    const char* doc;
};

inline constexpr SummaryField summary_fields[] = {
    {"perigee_km", "km", &Summary::perigee_km, {5, 1}, "Perigee altitude"},
    {"apogee_km", "km", &Summary::apogee_km, {5, 1}, "Apogee altitude"},
    {"average_km", "km", &Summary::average_km, {5, 1}, "Average orbit altitude"},
    {"spread_km",
     "km",
     &Summary::spread_km,
     {3, 1},
     "Half the difference of apogee and perigee, the +- of the average"},
    {"delta_v_m_s",
     "m/s",
     &Summary::delta_v_m_s,
     {1, 0},
     "Velocity gained over the whole flight in vacuum and without gravity"},
    {"sc_m_kg", "kg", &Summary::sc_m_kg, {7, 0}, "Spacecraft mass"},
    {"remaining_propellant_kg",
     "kg",
     &Summary::remaining_propellant_kg,
     {1, 0},
     "Propellant left in the upper stage at orbit"},
    {"recommended_maxa_deg",
     "deg",
     &Summary::recommended_maxa_deg,
     {7, 4, P_ext},
     "Maximum angle of attack recommended for the next flight"},
    {"max_q_pa", "Pa", &Summary::max_q_pa, {1, 0}, "This flight's largest dynamic pressure"},
    {"t_max_q_s", "s", &Summary::t_max_q_s, {5, 2}, "Time of this flight's largest dynamic pressure"},
    {"max_accel_m_s2", "m/s^2", &Summary::max_accel_m_s2, {5, 2}, "This flight's largest thrust acceleration"},
    {"t_max_accel_s", "s", &Summary::t_max_accel_s, {5, 2}, "Time of this flight's largest thrust acceleration"},
};

// In the order of a telemetry line and of the telemetry export.
inline constexpr TelemetryField telemetry_fields[] = {
    {"time_s", "s", &TelemetryRow::time_s, {7, 2}, "Time since core stage ignition"},
    {"thrust_accel_m_s2", "m/s^2", &TelemetryRow::thrust_accel_m_s2, {6, 1}, "Thrust acceleration"},
    {"inertial_speed_m_s", "m/s", &TelemetryRow::inertial_speed_m_s, {6, -1}, "Inertial speed"},
    {"altitude_m", "m", &TelemetryRow::altitude_m, {8, -1}, "Altitude"},
    {"range_m", "m", &TelemetryRow::range_m, {10, -1}, "Range over the ground"},
    {"alpha_deg", "deg", &TelemetryRow::alpha_deg, {7, 2}, "Thrust angle to the flight path"},
    {"beta_deg", "deg", &TelemetryRow::beta_deg, {7, 2}, "Inertial flight path angle"},
    {"theta_deg", "deg", &TelemetryRow::theta_deg, {7, 2}, "Air-relative flight path angle"},
    {"dynamic_pressure_Pa", "Pa", &TelemetryRow::dynamic_pressure_Pa, {9, 1}, "Dynamic pressure"},
    {"mass_kg", "kg", &TelemetryRow::mass_kg, {10, 1}, "Vehicle mass"},
};

// The four plot files, in the order of their channels. A line of each is
// the time, in its telemetry column's notation, then the file's one value:
// speed [km/s], altitude [km], thrust acceleration [m/s^2], dynamic
// pressure [kPa].
struct PlotFile {
    const char* name;
    Notation notation; // of the value
};

inline constexpr PlotFile plot_files[4] = {
    {"speed.dat", {6, 3}},
    {"height.dat", {9, 3}},
    {"accel.dat", {8, 3}},
    {"dynpres.dat", {9, 4}},
};

// The upper stage's mass budget, each value in kg, named as const_n.pas
// and the report name it.
struct BudgetField {
    const char* name;
    double ascent::MassBudget::*member;
};

inline constexpr BudgetField budget_fields[] = {
    {"S3_Mt", &ascent::MassBudget::S3_Mt},
    {"S3_Mp", &ascent::MassBudget::S3_Mp},
    {"S3_res", &ascent::MassBudget::S3_res},
    {"S3_deorbit", &ascent::MassBudget::S3_deorbit},
    {"S3_Ms", &ascent::MassBudget::S3_Ms},
    {"S3_U_Mp", &ascent::MassBudget::S3_U_Mp},
    {"S3_Mp_total", &ascent::MassBudget::S3_Mp_total},
    {"SC_M", &ascent::MassBudget::SC_M},
};

// A flight's own largest value of a telemetry column, named as the summary
// value it is: the tools take it as its telemetry lines print it.
struct PeakField {
    Value Summary::*summary;
    double TelemetryRow::*column;
};

inline constexpr PeakField peak_fields[] = {
    {&Summary::max_q_pa, &TelemetryRow::dynamic_pressure_Pa},
    {&Summary::max_accel_m_s2, &TelemetryRow::thrust_accel_m_s2},
};

constexpr const SummaryField& field(Value Summary::*member) {
    for (const SummaryField& f : summary_fields)
        if (f.member == member) return f;
    throw "not a summary value";
}

constexpr const TelemetryField& field(double TelemetryRow::*member) {
    for (const TelemetryField& f : telemetry_fields)
        if (f.member == member) return f;
    throw "not a telemetry column";
}

// The notation's text, padding blanks included; returns its length.
int format(char* text, X x, const Notation& n);

// The text of a notation without the blanks that pad it.
std::string printed(X x, const Notation& n);

// A summary value as a number and as the report's summary prints it.
inline Value value_of(X x, Value Summary::*member) { return {(double)x, printed(x, field(member).notation)}; }

} // namespace ascent::core::schema
