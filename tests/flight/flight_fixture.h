// A vehicle in flight whose steps hand their lines to the fixture, so that
// a test can fly steps and see what each step handed on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flight/flight_state.h"
#include "io/number_format.h"
#include "sample_state.h"

namespace ascent::core {

class FlightFixture : public ::testing::Test {
protected:
    FlightState fs{};
    std::vector<TelemetryLine> lines; // every line handed on, in order

    static void record(void* self, const TelemetryLine& line) {
        static_cast<FlightFixture*>(self)->lines.push_back(line);
    }

    // A vehicle at rest, nothing remembered, watched by the fixture.
    void reset_state() {
        fs = FlightState{};
        fs.observer = {record, this};
    }

    void SetUp() override {
        reset_state();
        lines.clear();
        set_core_stage_state(fs);
    }

    // The time of every line handed on, as the report's t column shows it.
    std::vector<std::string> times() const {
        std::vector<std::string> out;
        for (const TelemetryLine& l : lines) {
            char text[fmt_max];
            out.emplace_back(text, (size_t)format_fixed(text, l.t, 7, 2, P_double));
        }
        return out;
    }
};

} // namespace ascent::core
