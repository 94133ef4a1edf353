// The names of a result's and a vehicle's values for the library's callers,
// from their one table each, and the printed maxima.
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "ascent/ascent.h"
#include "atmosphere/atmosphere.h"
#include "mission/result_schema.h"
#include "mission/vehicle.h"

namespace ascent {

namespace schema = core::schema;

namespace {

// The member's name is used twice, as the text callers see and as a pointer to the member. A
// double fills the first pointer and leaves the second null, so a non-null real pointer is what
// marks a row as a double.
#define ASCENT_REAL(name, unit, doc)                                                                                   \
    { #name, unit, doc, &Vehicle::name, nullptr }
// The mirror case for int members: the real pointer stays null and the last one is set.
#define ASCENT_WHOLE(name, unit, doc)                                                                                  \
    { #name, unit, doc, nullptr, &Vehicle::name }
// In the record's order; the name is the member's, written once.
constexpr VehicleField fields[] = {
    ASCENT_REAL(upper_stack_mass_kg, "kg",
                "Upper stack at ignition, with the upper stage, spacecraft, fairing and interstage"),
    ASCENT_REAL(core_mass_kg, "kg", "Core stage at ignition, with its propellant and inert mass"),
    ASCENT_REAL(boosters_mass_kg, "kg", "Both boosters at ignition, with their propellant"),
    ASCENT_REAL(core_diameter_m, "m", "Core stage diameter, for its frontal area"),
    ASCENT_REAL(stack2_area_correction_m2, "m^2", "Added to the core's frontal area once the boosters are gone"),
    ASCENT_REAL(booster_diameter_m, "m", "Booster diameter, for its frontal area"),
    ASCENT_REAL(booster_area_correction_m2, "m^2", "Added to each booster's frontal area"),
    ASCENT_REAL(core_vacuum_thrust_N, "N", "Vacuum thrust of all core engines"),
    ASCENT_REAL(core_exhaust_velocity_m_s, "m/s", "Core engines' effective exhaust velocity in vacuum"),
    ASCENT_REAL(core_nozzle_exit_area_m2, "m^2", "Nozzle exit area of all core engines"),
    ASCENT_REAL(core_inert_mass_kg, "kg", "Core stage dry mass, with the tail-off propellant"),
    ASCENT_REAL(core_tail_off_propellant_kg, "kg", "Core propellant burnt as the thrust falls to zero"),
    ASCENT_REAL(fairing_mass_kg, "kg", "Payload fairing, jettisoned at 330 s"),
    ASCENT_REAL(booster_propellant_kg, "kg", "Propellant of each booster"),
    ASCENT_REAL(booster_exhaust_velocity_m_s, "m/s", "Booster exhaust velocity"),
    ASCENT_REAL(booster_nozzle_exit_diameter_m, "m", "Nozzle exit diameter of each booster"),
    ASCENT_REAL(booster_separation_time_s, "s", "Booster separation, since ignition"),
    ASCENT_REAL(interstage_mass_kg, "kg", "Interstage, which stays with the core stage"),
    ASCENT_REAL(main_thrust_N, "N", "Upper stage main engine vacuum thrust"),
    ASCENT_REAL(main_exhaust_velocity_m_s, "m/s", "Upper stage main engine exhaust velocity"),
    ASCENT_REAL(main_nozzle_exit_diameter_m, "m", "Upper stage main engine nozzle exit diameter"),
    ASCENT_REAL(main_build_up_time_s, "s", "Time of the main engine's thrust rising linearly to full"),
    ASCENT_REAL(main_propellant_kg, "kg", "Upper stage mainstage propellant allotment"),
    ASCENT_WHOLE(dry_mass_kg, "kg", "Upper stage dry mass, whole kilograms as const_n.pas prints them"),
    ASCENT_WHOLE(unusable_propellant_kg, "kg",
                 "Upper stage unusable propellant, whole kilograms as const_n.pas prints them"),
    ASCENT_REAL(ullage_rcs_propellant_kg, "kg", "Ullage and RCS propellant carried to orbit"),
    ASCENT_REAL(ullage_thrust_N, "N", "Thrust of all four ullage motors"),
    ASCENT_REAL(ullage_exhaust_velocity_m_s, "m/s", "Ullage motors' exhaust velocity"),
    ASCENT_REAL(ullage_nozzle_exit_diameter_m, "m", "Nozzle exit diameter of each of the four ullage motors"),
    ASCENT_REAL(target_altitude_m, "m", "Altitude of the circular orbit the upper stage burns to"),
    ASCENT_REAL(drag_coefficient_scale, "1", "Factor on the drag coefficient at every Mach number"),
    ASCENT_REAL(air_density_scale, "1", "Factor on the air density at every altitude"),
    ASCENT_REAL(booster_thrust_scale, "1", "Factor on the boosters' thrust profile, at the same exhaust velocity"),
};
#undef ASCENT_REAL
#undef ASCENT_WHOLE

// A field added to the record and not here changes its size.
constexpr size_t table_bytes() {
    size_t n = 0;
    // The 31 double rows and 2 int rows add up to 31 * 8 + 2 * 4 = 256 bytes where a double takes
    // 8 and an int 4. The sum knows nothing of padding. It can equal sizeof(Vehicle) because the
    // two ints stand side by side and fill eight bytes; a single further int would bring padding
    // and fail the check even with its row in place.
    for (const VehicleField& f : fields) n += f.real ? sizeof(double) : sizeof(int);
    return n;
}
static_assert(table_bytes() == sizeof(Vehicle), "a field of ascent::Vehicle is missing from the table");
static_assert(std::size(schema::summary_fields) == summary_value_count);
// keep_row copies maxima only up to printed_maximum_count, so a longer peak table would silently
// lose its last entries from each row.
static_assert(std::size(schema::peak_fields) == printed_maximum_count);
static_assert(std::size(schema::telemetry_fields) == telemetry_value_count);

// The largest value of one telemetry column as the report prints it (Fw.1,
// without the blanks). A reader of the report takes the largest printed
// value; only lines within two printed steps of the largest double can
// print it, so only those are formatted.
std::string printed_peak(const std::vector<TelemetryRow>& rows, double TelemetryRow::*column) {
    const schema::Notation& notation = schema::field(column).notation;
    // Starting at minus infinity lets any finite value take over. The quiet comparison is false
    // for a NaN and raises no invalid-operation exception, which a plain > would do and which
    // stops the program once install_fp_settings has run.
    double top = -INFINITY;
    for (const TelemetryRow& row : rows)
        if (std::isgreater(row.*column, top)) top = row.*column;
    std::string best;
    double best_value = -INFINITY;
    for (const TelemetryRow& row : rows) {
        const double v = row.*column;
        // With a largest value of 1234.56, lines from about 1234.36 up are formatted and the rest
        // skipped. A NaN fails this test as well, so it never reaches the text.
        if (!std::isgreaterequal(v, top - 0.2)) continue;
        char text[core::fmt_max];
        const int n = schema::format(text, v, notation);
        // Reading the text back compares what was printed, not the double behind it: 1234.56 and
        // 1234.58 both count as 1234.6. strtod skips the leading blanks of the field by itself.
        const double printed = std::strtod(text, nullptr);
        // The empty test admits the first candidate whatever its value. After that only a strictly
        // larger printed number replaces it, so among equal ones the earliest line's text stays.
        if (best.empty() || printed > best_value) {
            best_value = printed;
            best.assign(text, (size_t)n);
            // The width's padding goes, so "  1234.6" is kept as "1234.6".
            best.erase(0, best.find_first_not_of(' '));
        }
    }
    // Still empty if no row held a comparable value, for instance when the whole column is NaN.
    return best;
}

} // namespace

const std::vector<VehicleField>& vehicle_fields() {
    // Built on the first call and shared from then on, so callers may hold the reference for the
    // life of the program.
    static const std::vector<VehicleField> all(std::begin(fields), std::end(fields));
    return all;
}

// The converted vehicle is dropped; the call is made for the checks done on the way. fly_many runs
// it once per distinct pair of profile and vehicle before starting its threads, so an exception
// from here reaches the caller with no flight under way.
void check_vehicle(const Vehicle& vehicle) { (void)core::vehicle_of(vehicle); }

const std::vector<SummaryField>& summary_fields() {
    // keep_row calls this from several threads at once. The language runs the initializer of a
    // local static exactly once and makes the other threads wait, so no lock is needed here.
    static const std::vector<SummaryField> all = [] {
        std::vector<SummaryField> v;
        // The schema's order is carried over, and keep_row walks this list to fill a row's values
        // and texts. Reordering the schema table therefore moves the values within every
        // FlightRow.
        for (const schema::SummaryField& f : schema::summary_fields) v.push_back({f.name, f.unit, f.doc, f.member});
        return v;
    }();
    return all;
}

const std::vector<TelemetryField>& telemetry_fields() {
    static const std::vector<TelemetryField> all = [] {
        std::vector<TelemetryField> v;
        for (const schema::TelemetryField& f : schema::telemetry_fields) v.push_back({f.name, f.unit, f.doc, f.member});
        return v;
    }();
    return all;
}

const std::vector<BudgetField>& budget_fields() {
    static const std::vector<BudgetField> all = [] {
        std::vector<BudgetField> v;
        for (const schema::BudgetField& f : schema::budget_fields) v.push_back({f.name, f.member});
        return v;
    }();
    return all;
}

// The same constant with which the booster phase turns masses into weight and finds the moment of
// lift-off.
double launch_gravity_m_s2() { return core::gL; }

const std::vector<std::string>& printed_maximum_names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        // A maximum goes by the name of the summary field it corresponds to, not by that of its
        // telemetry column. printed_maxima walks the same table, so entry i here names entry i
        // there.
        for (const schema::PeakField& p : schema::peak_fields) v.emplace_back(schema::field(p.summary).name);
        return v;
    }();
    return all;
}

std::vector<PrintedMaximum> printed_maxima(const std::vector<TelemetryRow>& telemetry) {
    std::vector<PrintedMaximum> maxima;
    // Without telemetry the list is empty rather than full of names with blank texts; keep_row
    // then stores an empty text for each maximum.
    if (telemetry.empty()) return maxima;
    for (const schema::PeakField& p : schema::peak_fields)
        maxima.push_back({schema::field(p.summary).name, printed_peak(telemetry, p.column)});
    return maxima;
}

} // namespace ascent
