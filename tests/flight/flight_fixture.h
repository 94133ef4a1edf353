// A vehicle in flight with the report and plot channels bound to files of a
// temporary folder, so that a test can fly steps and read what they wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "io/channel.h"
#include "sample_state.h"

namespace ascent::core {

class FlightFixture : public ::testing::Test {
protected:
    std::string dir;
    Channels io;
    FlightState fs{};
    TextChannel& Report = io.Report;
    TextChannel (&Plot)[4] = io.Plot;

    // A vehicle at rest in the fixture's channels, nothing remembered.
    void reset_state() {
        fs = FlightState{};
        fs.io = &io;
    }

    void SetUp() override {
        char tmpl[] = "/tmp/ascent-flight-XXXXXX";
        dir = mkdtemp(tmpl);
        reset_state();
        open_write(Report, (dir + "/report.txt").c_str());
        fs.to_file = false;
        set_core_stage_state(fs);
    }

    void TearDown() override {
        if (Report.mode != ChannelMode::closed) close_channel(Report);
        for (auto& p : Plot)
            if (p.mode != ChannelMode::closed) close_channel(p);
        std::string cmd = "rm -rf " + dir;
        (void)std::system(cmd.c_str());
    }

    void open_plots() {
        const char* names[4] = {"speed.dat", "height.dat", "accel.dat", "dynpres.dat"};
        for (int i = 0; i < 4; ++i) open_write(Plot[i], (dir + "/" + names[i]).c_str());
        fs.to_file = true;
    }

    std::string file(const char* name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Everything the report received; closes it.
    std::string report() {
        if (Report.mode != ChannelMode::closed) close_channel(Report);
        return file("report.txt");
    }

    static int count_lines(const std::string& text) {
        int n = 0;
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') ++n;
        return n;
    }
};

} // namespace ascent::core
