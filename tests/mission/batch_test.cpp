// A batch of flights keeps of each plan what a one-flight session of the
// plan gives, in the plans' order, whatever the threads; a stop ends it
// with the rows of the plans before the first left unflown.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ascent/ascent.h"

namespace {

// The row of one plan flown alone, as the batch flies it.
ascent::FlightRow alone(const ascent::Plan& p) {
    // A null profile or vehicle in the plan leaves the SessionOptions default in place, so a plan
    // like {6, 20} is flown here on the defaults.
    ascent::SessionOptions o;
    if (p.profile) o.profile = *p.profile;
    if (p.vehicle) o.vehicle = *p.vehicle;
    o.report = ascent::ReportTo::none;
    o.files = ascent::FilesTo::none;
    ascent::FlightResult r;
    ascent::fly(p.turn_time, p.maxa, o, r);
    ascent::FlightRow row;
    ascent::keep_row(row, r);
    return row;
}

// Doubles are compared with EXPECT_EQ and no tolerance, so a difference in the last bit already
// fails.
void expect_same(const ascent::FlightRow& a, const ascent::FlightRow& b) {
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.turn_time_s, b.turn_time_s);
    EXPECT_EQ(a.has_maxa, b.has_maxa);
    EXPECT_EQ(a.maxa_deg, b.maxa_deg);
    EXPECT_EQ(a.stop_code, b.stop_code);
    EXPECT_EQ(a.has_last_line, b.has_last_line);
    EXPECT_EQ(a.last_time_s, b.last_time_s);
    EXPECT_EQ(a.last_altitude_m, b.last_altitude_m);
    EXPECT_EQ(a.completed, b.completed);
    // Compared whatever the outcome, so a flight that did not complete must also leave equal
    // values in both rows.
    for (size_t k = 0; k < ascent::summary_value_count; ++k) EXPECT_EQ(a.values[k], b.values[k]);
    EXPECT_EQ(a.has_maxima, b.has_maxima);
    EXPECT_EQ(a.texts, b.texts);
    // ASSERT returns from this helper when only one row has an orbit, so the block below never
    // dereferences an empty optional.
    ASSERT_EQ(a.orbit.has_value(), b.orbit.has_value());
    if (a.orbit) {
        EXPECT_EQ(a.orbit->semi_major_axis_m, b.orbit->semi_major_axis_m);
        EXPECT_EQ(a.orbit->eccentricity, b.orbit->eccentricity);
    }
}

TEST(Batch, EachRowIsItsPlanFlownAloneInThePlansOrder) {
    ascent::Vehicle heavy;
    heavy.core_mass_kg = 1.1e6;
    ascent::Vehicle weak;
    weak.main_thrust_N = 11; // never reaches orbit speed: the step bound ends it
    const ascent::Profile records = ascent::Profile::records(ascent::shipped_thrust());
    // The plans point at records, heavy and weak, which must therefore outlive the fly_many calls
    // below. They mix endings on purpose: plan 0 completes, plan 1 stops on the text "x" with code
    // 106, plan 2 is refused, plan 3 ends and plan 7 reaches no orbit.
    const std::vector<ascent::Plan> plans = {
        {6, 20},
        {6, "x"},
        {0.5, 20},
        {-1, 20},
        {8, 25, &records},
        {6, 20, nullptr, &heavy},
        {7, "15", &records, &heavy},
        {8, 90, nullptr, &weak},
    };
    // One thread, fewer threads than the eight plans, and more threads than plans.
    for (int threads : {1, 3, 16}) {
        ascent::BatchOptions o;
        o.threads = threads;
        const std::vector<ascent::FlightRow> rows = ascent::fly_many(plans, o);
        ASSERT_EQ(rows.size(), plans.size());
        for (size_t i = 0; i < plans.size(); ++i) {
            // Failures inside expect_same are reported at the helper's own lines; the trace tells
            // which plan and thread count they belong to.
            SCOPED_TRACE("threads " + std::to_string(threads) + ", plan " + std::to_string(i));
            expect_same(rows[i], alone(plans[i]));
        }
    }
    // The comparison above would also pass if both ways of flying were wrong alike, so some
    // results are pinned to fixed values here.
    const std::vector<ascent::FlightRow> rows = ascent::fly_many(plans, {});
    EXPECT_EQ(rows[0].outcome, ascent::Outcome::completed);
    EXPECT_EQ(rows[0].summary_text(0), "169.3");
    EXPECT_EQ(rows[1].stop_code, 106);
    EXPECT_EQ(rows[2].outcome, ascent::Outcome::refused);
    EXPECT_EQ(rows[3].outcome, ascent::Outcome::ended);
    EXPECT_EQ(rows[7].outcome, ascent::Outcome::no_orbit);
    EXPECT_TRUE(rows[7].has_last_line);
    EXPECT_FALSE(rows[7].last_time_text().empty());
}

TEST(Batch, AStopKeepsTheRowsBeforeTheFirstPlanLeftUnflown) {
    // Identical plans let whatever rows are kept be checked against one flight, and there are
    // enough of them for the stop to come while some are still unflown.
    const std::vector<ascent::Plan> plans(2000, ascent::Plan{6, 20});
    for (int threads : {1, 4}) {
        ascent::BatchOptions o;
        o.threads = threads;
        o.poll_ms = 0;
        int asked = 0;
        // True on the first call only: a second call would answer false and show up in the count.
        o.stop = [&] { return ++asked == 1; };
        const std::vector<ascent::FlightRow> rows = ascent::fly_many(plans, o);
        EXPECT_EQ(asked, 1); // never again once it said stop
        EXPECT_LT(rows.size(), plans.size());
        const ascent::FlightRow one = alone(plans[0]);
        for (const ascent::FlightRow& r : rows) expect_same(r, one);
    }
}

TEST(Batch, AStopThatThrowsEndsTheBatchAndGoesOnToTheCaller) {
    const std::vector<ascent::Plan> plans(500, ascent::Plan{6, 20});
    ascent::BatchOptions o;
    o.threads = 2;
    o.poll_ms = 0;
    // The return type is spelled out because a body that only throws would otherwise deduce void.
    o.stop = []() -> bool { throw std::runtime_error("interrupted"); };
    EXPECT_THROW(ascent::fly_many(plans, o), std::runtime_error);
}

TEST(Batch, AVehicleThatCannotFlyIsRefusedBeforeAnyFlight) {
    ascent::Vehicle v;
    v.core_exhaust_velocity_m_s = -1;
    int asked = 0;
    ascent::BatchOptions o;
    // Counts its calls; a count still at 0 after the throw shows that the refusal came before stop
    // was ever asked.
    o.stop = [&] { return ++asked > 0; };
    try {
        // The bad vehicle sits in the second plan, so checking plans one by one as they are flown
        // would not be enough.
        ascent::fly_many({{6, 20}, {6, 20, nullptr, &v}}, o);
        FAIL() << "flew a vehicle that cannot fly";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("core_exhaust_velocity_m_s"), std::string::npos) << e.what();
    }
    EXPECT_EQ(asked, 0);
}

TEST(Batch, NoPlansNoRows) { EXPECT_TRUE(ascent::fly_many({}, {}).empty()); }

TEST(PrintedMaxima, TheLargestAsTheLinesPrintThem) {
    std::vector<ascent::TelemetryRow> rows(3, ascent::TelemetryRow{});
    rows[0].dynamic_pressure_Pa = 34999.96; // prints 35000.0
    rows[1].dynamic_pressure_Pa = 35000.04; // the largest double, prints 35000.0 too
    rows[2].dynamic_pressure_Pa = 12.0;
    // To one decimal these print as 9.2 and 9.3, so the maximum has to come from the last row.
    rows[0].thrust_accel_m_s2 = 9.24;
    rows[2].thrust_accel_m_s2 = 9.26;
    const std::vector<ascent::PrintedMaximum> m = ascent::printed_maxima(rows);
    ASSERT_EQ(m.size(), ascent::printed_maximum_count);
    EXPECT_STREQ(m[0].name, "max_q_pa");
    EXPECT_EQ(m[0].text, "35000.0");
    EXPECT_STREQ(m[1].name, "max_accel_m_s2");
    EXPECT_EQ(m[1].text, "9.3");
    EXPECT_TRUE(ascent::printed_maxima({}).empty());
    EXPECT_EQ(ascent::printed_maximum_names(), (std::vector<std::string>{"max_q_pa", "max_accel_m_s2"}));
}

TEST(VehicleFields, EveryFieldOnceInTheRecordsOrderWithItsDefault) {
    const std::vector<ascent::VehicleField>& f = ascent::vehicle_fields();
    ASSERT_EQ(f.size(), 33u);
    EXPECT_STREQ(f.front().name, "upper_stack_mass_kg");
    // The field's real is a pointer to member, applied here to a default Vehicle to read its
    // default value.
    EXPECT_EQ(ascent::Vehicle{}.*f.front().real, 124081);
    EXPECT_STREQ(f.back().name, "booster_thrust_scale");
    for (const ascent::VehicleField& x : f) {
        // Comparing the two null tests for inequality demands that exactly one of the pointers is
        // set.
        EXPECT_NE(x.real == nullptr, x.whole == nullptr) << x.name;
        // Reads the first character of each string, which is zero when the unit or the doc is
        // empty.
        EXPECT_TRUE(*x.unit && *x.doc) << x.name;
    }
    EXPECT_THROW(ascent::check_vehicle([] {
                     ascent::Vehicle v;
                     v.dry_mass_kg = -1;
                     return v;
                 }()),
                 std::invalid_argument);
    EXPECT_NO_THROW(ascent::check_vehicle({}));
}

} // namespace
