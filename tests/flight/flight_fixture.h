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

class FlightFixture : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/ascent-flight-XXXXXX";
        dir = mkdtemp(tmpl);
        init_atmosphere();
        fs = FlightState{};
        open_write(Report, (dir + "/report.txt").c_str());
        fs.to_file = false;
        core_stage_state();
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

    // The core stage alone at 60 km, climbing at 2 km/s, thrust on.
    void core_stage_state() {
        fs.vrot = 408.934;
        fs.t = 150.0;
        fs.h0 = 60000.0;
        fs.vh = 1800.0;
        fs.vv = 900.0;
        fs.r0 = 70000.0;
        fs.m0 = 124081.0 + 115314.0;
        fs.Me = 700000.0;
        fs.Fvac = 9123657.696;
        fs.mdot = -9123657.696 / 4419.86;
        fs.Ae = 16.673713298791018;
        fs.Sref = 57.5831;
        fs.n_stacks = 3;
        fs.stack_m[1] = 2656849.0;
        fs.stack_m[2] = 1198369.0;
        fs.stack_m[3] = 124081.0;
        fs.stack_S[1] = 101.43617;
        fs.stack_S[2] = 57.58310;
        fs.stack_S[3] = 55.51010;
        fs.mode = 0;
        fs.air_rel = true;
        fs.dt = 1.0;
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
