#include "app/driver.h"

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"
#include "io/channel.h"
#include "io/prompt.h"
#include "mission/phases.h"

namespace {

char outname[256];

const char* const plot_names[4] = {"speed.dat", "height.dat", "accel.dat", "dynpres.dat"};

void write_header() {
    end_line(Report);
    write_text(Report, "   t      a     vi     h0       r0      alpha  beta  theta     Pq");
    write_text(Report, "     m0+Me");
    end_line(Report);
    write_text(Report, "  sec    m/s");
    write_char(Report, ch_sq);
    write_text(Report, "  m/s   metres   metres     deg    deg   deg      Pa");
    write_text(Report, "       kg");
    end_line(Report);
    write_text(Report, "-------------------------------------------------------------------");
    write_text(Report, "----------");
    end_line(Report);
}

} // namespace

void start_up() {
    fs.a_max = 0.0;
    fs.t_a_max = 0.0;
    fs.Pq_max = 0.0;
    fs.t_Pq_max = 0.0;
    fs.dV_sep = 0.0;
    fs.turn_time_prev = 0.0;
    write_text(Report, "Enter output filename (return is standard output): ");
    end_write(Report);
    read_text(StdIn, outname);
    skip_line(StdIn);
    open_write(Report, outname);
    open_write(Con, "");
    fs.to_file = outname[0] != 0;
    if (fs.to_file) {
        ch_deg = 176;
        ch_pm = 177;
        ch_sq = 178;
    } else {
        ch_deg = 248;
        ch_pm = 241;
        ch_sq = 253;
    }
    if (fs.to_file)
        for (int i = 0; i < 4; ++i) open_write(Plot[i], plot_names[i]);
    init_atmosphere();
    write_header();
}

void shut_down() {
    close_channel(Report);
    close_channel(Con);
    if (fs.to_file)
        for (int i = 0; i < 4; ++i) close_channel(Plot[i]);
}

int run_program() {
    start_up();
    for (;;) {
        prompt_real("Turn time (s)? ", fs.turn_time, fs.to_file);
        if (fs.turn_time >= 1.0) {
            if (!same(fs.turn_time, fs.turn_time_prev)) {
                fs.maxa_prev = 0.0;
                fs.h_avg_prev = 0.0;
            }
            fs.turn_time_prev = fs.turn_time;
            booster_phase();
            core_stage_phase();
            upper_stage_phase();
        } else if (fs.turn_time >= 0.0) {
            write_text(Report, "Error! Turn time must be greater than one second.");
            end_line(Report);
        } else {
            break;
        }
    }
    shut_down();
    flush_standard_channels();
    return 0;
}
