// A vehicle in flight as the mission watches it, with the report and plot
// channels bound to files of a temporary folder, so that a test can fly
// steps and read what the mission wrote of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "flight/sample_state.h"
#include "io/channel.h"
#include "mission/flight_output.h"
#include "mission/mission.h"
#include "mission/result_schema.h"

namespace ascent::core {

class MissionFixture : public ::testing::Test {
protected:
    std::string dir;
    Channels io;
    FlightLog log;
    Mission m{};
    FlightState& fs = m.fs;
    TextChannel& Report = io.Report;
    TextChannel (&Plot)[4] = io.Plot;

    void SetUp() override {
        char tmpl[] = "/tmp/ascent-mission-XXXXXX";
        dir = mkdtemp(tmpl);
        m.io = &io;
        m.log = &log;
        m.to_file = false; // as with the report on the console
        watch_steps(m);
        open_write(Report, (dir + "/report.txt").c_str());
        set_core_stage_state(fs);
    }

    void TearDown() override {
        if (Report.mode != ChannelMode::closed) close_channel(Report);
        for (auto& p : Plot)
            if (p.mode != ChannelMode::closed) close_channel(p);
        std::string cmd = "rm -rf " + dir;
        (void)std::system(cmd.c_str());
    }

    // The report to a file, as the program's plot files go with it.
    void open_plots() {
        for (int i = 0; i < 4; ++i) open_write(Plot[i], (dir + "/" + schema::plot_files[i].name).c_str());
        m.to_file = true;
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
};

} // namespace ascent::core
