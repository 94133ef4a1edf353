#include <cmath>

#include "flight/flight_state.h"
#include "io/channel.h"
#include "mission/event_line.h"
#include "mission/phases.h"
#include "mission/vehicle.h"

namespace {

constexpr X deorbit_ratio = 0.010857617391424918048L; // deorbit propellant per kg of cutoff mass
constexpr double h_target = 200000;                   // [m] average orbit altitude aimed at

R rounded(X x) { return X(round_even(x)); }

void text(TextChannel& ch, const char* s) { write_text(ch, s); }

// The upper stage's mass budget [kg]; whole numbers, as every term is whole
// or rounded.
struct MassBudget {
    R S3_Mt;       // third stage and payload: the upper stack with the fairing added back
    R S3_Mp;       // mainstage propellant used
    R S3_res;      // reserve propellant
    R S3_deorbit;  // deorbit propellant
    R S3_Ms;       // cutoff mass: dry + unusable + reserve + deorbit
    R S3_U_Mp;     // ullage and RCS propellant
    R S3_Mp_total; // all propellant of the stage: used + unusable + reserve + deorbit
    R SC_M;        // spacecraft mass
};

MassBudget mass_budget(X dV_stage) {
    MassBudget b;
    b.S3_Mt = fs.stack_m[3] + m_fairing;
    b.S3_Mp = rounded(Mp_main - fs.Me);
    b.S3_res = rounded((fs.Me + fs.m0) / (1 / (std::exp(0.01 * dV_stage / ve_main) - 1) + 1));
    b.S3_Ms = b.S3_res + m_dry_unusable;
    b.S3_U_Mp = m_ullage_rcs;
    b.S3_deorbit = rounded(b.S3_Ms * deorbit_ratio);
    b.S3_res = b.S3_res + rounded(b.S3_deorbit * 0.01);
    b.S3_Ms = b.S3_res + m_dry_unusable + b.S3_deorbit;
    b.S3_Mp_total = b.S3_Mp + m_unusable + b.S3_res + b.S3_deorbit;
    b.SC_M = fs.stack_m[3] - (b.S3_Mp_total + m_dry + b.S3_U_Mp);
    return b;
}

void recommend() {
    fs.h_avg = (fs.ha + fs.hp) * 0.5;
    fs.h_dev = fs.ha - fs.h_avg;
    if (!same(fs.h_avg, fs.h_avg_prev)) {
        fs.maxa_rec = fs.maxa - (fs.maxa - fs.maxa_prev) * (fs.h_avg - h_target) / (fs.h_avg - fs.h_avg_prev);
        fs.h_avg_prev = fs.h_avg;
        fs.maxa_prev = fs.maxa;
    }
}

void constants_file(const MassBudget& b) {
    TextChannel& f = Consts;
    open_write(f, "const_n.pas");
    end_line(f);
    text(f, "  {Stage 3 constants updated from simulation}");
    end_line(f);
    text(f, "  S3_Mp    =  ");
    write_real(f, b.S3_Mp, 6, 0);
    text(f, "; {kg, mainstage propellant mass used, ");
    write_real(f, b.S3_Mp_total, 5, 0);
    text(f, " kg total -");
    end_line(f);
    text(f, "                           ");
    write_int(f, m_unusable, 3);
    text(f, " kg unusable - ");
    write_real(f, b.S3_res, 3, 0);
    text(f, " kg reserve - ");
    write_real(f, b.S3_deorbit, 3, 0);
    text(f, " kg deorbit}");
    end_line(f);
    text(f, "  S3_Ms    =   ");
    write_real(f, b.S3_Ms, 5, 0);
    text(f, "; {kg, cutoff mass, ");
    write_int(f, m_dry, 5);
    text(f, " kg dry + ");
    write_int(f, m_unusable, 4);
    text(f, " kg unusable +");
    end_line(f);
    text(f, "                           ");
    write_real(f, b.S3_res, 3, 0);
    text(f, " kg reserve + ");
    write_real(f, b.S3_deorbit, 3, 0);
    text(f, " kg deorbit}");
    end_line(f);
    text(f, "  S3_U_Mp  =     ");
    write_real(f, b.S3_U_Mp, 3, 0);
    text(f, "; {kg, ullage and RCS propellant}");
    end_line(f);
    text(f, "  SC_M     =  ");
    write_real(f, b.SC_M, 6, 0);
    text(f, "; {kg, Spacecraft mass}");
    end_line(f);
    close_channel(f);
}

} // namespace

void mission_summary(X dV_stage) {
    const MassBudget b = mass_budget(dV_stage);
    recommend();

    TextChannel& o = Report;
    end_line(o);
    text(o, "Turn Time = ");
    write_real(o, fs.turn_time, 5, 3);
    text(o, " s, Maximum angle of attack = ");
    write_real(o, fs.maxa * 180 / pi_ext, 7, 4, P_ext);
    write_char(o, ch_deg);
    end_line(o);
    text(o, upper_stage_name);
    text(o, " in Orbit! Remaining propellant = ");
    write_real(o, fs.Me, 1, 0);
    text(o, " kg.");
    end_line(o);
    text(o, "Perigee = ");
    write_real(o, fs.hp / 1000, 5, 1);
    text(o, " km, Apogee = ");
    write_real(o, fs.ha / 1000, 5, 1);
    text(o, " km, Average Altitude = ");
    write_real(o, fs.h_avg / 1000, 5, 1);
    write_char(o, ch_pm);
    write_real(o, fs.h_dev / 1000, 3, 1);
    text(o, " km");
    end_line(o);
    text(o, "Vacuum and zero gravity delta-V = ");
    write_real(o, fs.dV, 1, 0);
    text(o, " m/s");
    end_line(o);
    text(o, "Stage 3 Maximum force = ");
    write_real(o, fs.F_max[3], 1, 0);
    text(o, " N at ");
    write_real(o, fs.t_F_max[3], 4, 2);
    text(o, " s");
    end_line(o);
    text(o, "Liftoff thrust = ");
    write_real(o, fs.F_lift, 1, 0);
    text(o, " N at ");
    write_real(o, fs.a_lift, 5, 2);
    text(o, " m/s");
    write_char(o, ch_sq);
    text(o, " for ");
    write_real(o, fs.m_lift, 1, 0);
    text(o, " kg");
    end_line(o);
    if (fs.to_file) {
        text(o, "Maximum dynamic pressure = ");
        write_real(o, fs.Pq_max, 1, 0);
        text(o, " Pa at ");
        write_real(o, fs.t_Pq_max, 5, 2);
        text(o, " s");
        end_line(o);
        text(o, "Maximum acceleration = ");
        write_real(o, fs.a_max, 5, 2);
        text(o, " m/s");
        write_char(o, ch_sq);
        text(o, " at ");
        write_real(o, fs.t_a_max, 5, 2);
        text(o, " s");
        end_line(o);
    }
    text(o, "  S3_Mt   = ");
    write_real(o, b.S3_Mt, 7, 0);
    text(o, "; {kg, third stage and payload mass}");
    end_line(o);

    constants_file(b);

    text(o, "  SC_M    = ");
    write_real(o, b.SC_M, 7, 0);
    text(o, "; {kg, Spacecraft mass}");
    end_line(o);
    end_line(o);
    text(o, "Recommended maxa = ");
    write_real(o, fs.maxa_rec * 180 / pi_ext, 7, 4, P_ext);
    write_char(o, ch_deg);
    end_line(o);
    end_line(o);
}
