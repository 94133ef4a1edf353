/*
 * Ends a flight's report: it works out the upper stage's masses at cutoff, the orbit reached and
 * an angle limit for the next flight, and writes them as text. mission_summary sets the order,
 * with the budget and the recommendation computed first and the three writers then reading the
 * results. The writers share the Report channel, which nothing here opens, while the constants
 * file is opened and closed between two parts of the report. SessionMemory carries angle and
 * average altitude from one flight to the next, so a recommendation builds on the flight before
 * it.
 */
#include <cmath>

#include "io/channel.h"
#include "mission/event_line.h"
#include "mission/mission.h"
#include "mission/phases.h"
#include "mission/result_schema.h"
#include "mission/vehicle.h"

namespace ascent::core {

namespace {

constexpr X deorbit_ratio = 0.010857617391424918048L; // deorbit propellant per kg of cutoff mass

R rounded(X x) { return X(round_even(x)); }

// A summary value in the notation its entry of the result's table gives.
void write_value(TextChannel& ch, X x, ascent::Value ascent::Summary::*member) {
    // The member selects only the notation; the number printed is x. A caller must therefore pass
    // x in that member's unit, such as fs.hp / 1000 for perigee_km.
    const ascent::core::schema::Notation& n = ascent::core::schema::field(member).notation;
    write_real(ch, x, n.width, n.decimals, n.precision);
}

// Reserve, deorbit and used propellant are each rounded to whole kilograms before they are summed,
// so the terms printed in the comments of const_n.pas add up to the printed S3_Ms and S3_Mp_total.
MassBudget mass_budget(const FlightState& fs, const Vehicle& veh, X dV_stage) {
    MassBudget b;
    b.S3_Mt = fs.stack_m[3] + veh.m_fairing;
    b.S3_Mp = rounded(veh.Mp_main - fs.Me);
    // The rocket equation solved for propellant: the divisor reduces to mass * (1 - exp(-x)), with
    // x one percent of the stage's delta-V over the exhaust velocity. For a mass of 20000 kg and
    // dV_stage equal to ve_main, x is 0.01 and the reserve 199 kg.
    b.S3_res = rounded((fs.Me + fs.m0) / (1 / (std::exp(0.01 * dV_stage / veh.ve_main) - 1) + 1));
    // A first cutoff mass without deorbit propellant, needed because the deorbit mass is taken as
    // a share of it; the final value is set below.
    b.S3_Ms = b.S3_res + veh.m_dry_unusable;
    b.S3_U_Mp = veh.m_ullage_rcs;
    b.S3_deorbit = rounded(b.S3_Ms * deorbit_ratio);
    // The reserve grows by one percent of the deorbit propellant, so S3_Ms has to be formed again
    // afterwards. With m_dry_unusable 4920 and a reserve of 100, the first S3_Ms is 5020 and the
    // deorbit mass 55; the reserve becomes 101 and the final S3_Ms 5076.
    b.S3_res = b.S3_res + rounded(b.S3_deorbit * 0.01);
    b.S3_Ms = b.S3_res + veh.m_dry_unusable + b.S3_deorbit;
    b.S3_Mp_total = b.S3_Mp + veh.m_unusable + b.S3_res + b.S3_deorbit;
    // What remains of the stack once the stage's own masses are taken off. Nothing is subtracted
    // for the fairing, so stack_m[3] must no longer include it here, which is also why S3_Mt adds
    // it.
    b.SC_M = fs.stack_m[3] - (b.S3_Mp_total + veh.m_dry + b.S3_U_Mp);
    return b;
}

void recommend(Mission& m) {
    const FlightState& fs = m.fs;
    const Vehicle& veh = m.vehicle;
    SessionMemory& memory = m.memory;
    m.h_avg = (fs.ha + fs.hp) * 0.5;
    m.h_dev = fs.ha - m.h_avg;
    // Equal averages would make the divisor zero. In that case the memory stays as it was, and the
    // earlier recommendation is printed again.
    if (!same(m.h_avg, memory.h_avg_prev)) {
        memory.maxa_rec =
            fs.maxa - (fs.maxa - memory.maxa_prev) * (m.h_avg - veh.h_target) / (m.h_avg - memory.h_avg_prev);
        // Stored only after the formula has used the previous pair; altitude and angle must be
        // replaced together, as they describe one flight.
        memory.h_avg_prev = m.h_avg;
        memory.maxa_prev = fs.maxa;
    }
}

// One piece of a line of const_n.pas: a text as it is, a budget value in
// Fw.0, or a whole mass of the vehicle in Iw.
struct ConstPiece {
    // At most one of the three pointers is set, and it decides how the piece is written; width
    // counts only for the two numeric kinds. The member pointers let the table stay constant while
    // the numbers come from the budget and vehicle at hand.
    const char* text = nullptr;
    R MassBudget::*value = nullptr;
    int Vehicle::*whole = nullptr;
    int width = 0;
};

constexpr ConstPiece text(const char* t) { return {t, nullptr, nullptr, 0}; }
constexpr ConstPiece value(R MassBudget::*v, int w) { return {nullptr, v, nullptr, w}; }
constexpr ConstPiece whole(int Vehicle::*m, int w) { return {nullptr, nullptr, m, w}; }

constexpr const char* const_indent = "                           "; // 27 blanks

// The lines of const_n.pas after its first, empty one: four constant
// declarations, the comments of S3_Mp and S3_Ms running on into the next
// line.
const ConstPiece const_lines[][11] = {
    {text("  {Stage 3 constants updated from simulation}")},
    {text("  S3_Mp    =  "), value(&MassBudget::S3_Mp, 6), text("; {kg, mainstage propellant mass used, "),
     value(&MassBudget::S3_Mp_total, 5), text(" kg total -")},
    {text(const_indent), whole(&Vehicle::m_unusable, 3), text(" kg unusable - "), value(&MassBudget::S3_res, 3),
     text(" kg reserve - "), value(&MassBudget::S3_deorbit, 3), text(" kg deorbit}")},
    {text("  S3_Ms    =   "), value(&MassBudget::S3_Ms, 5), text("; {kg, cutoff mass, "), whole(&Vehicle::m_dry, 5),
     text(" kg dry + "), whole(&Vehicle::m_unusable, 4), text(" kg unusable +")},
    {text(const_indent), value(&MassBudget::S3_res, 3), text(" kg reserve + "), value(&MassBudget::S3_deorbit, 3),
     text(" kg deorbit}")},
    {text("  S3_U_Mp  =     "), value(&MassBudget::S3_U_Mp, 3), text("; {kg, ullage and RCS propellant}")},
    {text("  SC_M     =  "), value(&MassBudget::SC_M, 6), text("; {kg, Spacecraft mass}")},
};

void constants_file(Mission& m, const MassBudget& b) {
    const Vehicle& veh = m.vehicle;
    TextChannel& Consts = m.io->Consts;
    open_target(Consts, m.io->consts_to);
    end_line(Consts);
    for (const auto& line : const_lines) {
        // The loop visits all 11 slots of a row. Slots a row leaves out have three null pointers
        // and write nothing.
        for (const ConstPiece& piece : line) {
            if (piece.text)
                write_text(Consts, piece.text);
            else if (piece.value)
                write_real(Consts, b.*piece.value, piece.width, 0);
            else if (piece.whole)
                write_int(Consts, veh.*piece.whole, piece.width);
        }
        end_line(Consts);
    }
    close_channel(Consts);
}

// The summary's lines before const_n.pas is written: the answers, the
// orbit, the loads and the upper stack's mass.
void orbit_lines(Mission& m, const MassBudget& b) {
    const FlightState& fs = m.fs;
    const SessionMemory& memory = m.memory;
    TextChannel& Report = m.io->Report;
    const unsigned char ch_deg = m.io->ch_deg, ch_pm = m.io->ch_pm, ch_sq = m.io->ch_sq;
    end_line(Report);
    write_text(Report, "Turn Time = ");
    write_real(Report, m.turn_time, 5, 3);
    write_text(Report, " s, Maximum angle of attack = ");
    // The angle is held in radians and converted to degrees only for printing.
    write_real(Report, fs.maxa * 180 / pi_ext, 7, 4, P_ext);
    write_char(Report, ch_deg);
    end_line(Report);
    write_text(Report, upper_stage_name);
    write_text(Report, " in Orbit! Remaining propellant = ");
    write_value(Report, fs.Me, &ascent::Summary::remaining_propellant_kg);
    write_text(Report, " kg.");
    end_line(Report);
    write_text(Report, "Perigee = ");
    write_value(Report, fs.hp / 1000, &ascent::Summary::perigee_km);
    write_text(Report, " km, Apogee = ");
    write_value(Report, fs.ha / 1000, &ascent::Summary::apogee_km);
    write_text(Report, " km, Average Altitude = ");
    // h_avg and h_dev are set by recommend, which must have run. An apogee of 205 km and a perigee
    // of 195 km print as 200 with a spread of 5.
    write_value(Report, m.h_avg / 1000, &ascent::Summary::average_km);
    write_char(Report, ch_pm);
    write_value(Report, m.h_dev / 1000, &ascent::Summary::spread_km);
    write_text(Report, " km");
    end_line(Report);
    write_text(Report, "Vacuum and zero gravity delta-V = ");
    write_value(Report, fs.dV, &ascent::Summary::delta_v_m_s);
    write_text(Report, " m/s");
    end_line(Report);
    write_text(Report, "Stage 3 Maximum force = ");
    write_real(Report, fs.F_max[3], 1, 0);
    write_text(Report, " N at ");
    write_real(Report, fs.t_F_max[3], 4, 2);
    write_text(Report, " s");
    end_line(Report);
    write_text(Report, "Liftoff thrust = ");
    write_real(Report, m.F_lift, 1, 0);
    write_text(Report, " N at ");
    write_real(Report, m.a_lift, 5, 2);
    write_text(Report, " m/s");
    write_char(Report, ch_sq);
    write_text(Report, " for ");
    write_real(Report, m.m_lift, 1, 0);
    write_text(Report, " kg");
    end_line(Report);
    // These peaks come from the session memory rather than the flight state, and are reported only
    // when to_file is set.
    if (m.to_file) {
        write_text(Report, "Maximum dynamic pressure = ");
        write_value(Report, memory.Pq_max, &ascent::Summary::max_q_pa);
        write_text(Report, " Pa at ");
        write_value(Report, memory.t_Pq_max, &ascent::Summary::t_max_q_s);
        write_text(Report, " s");
        end_line(Report);
        write_text(Report, "Maximum acceleration = ");
        write_value(Report, memory.a_max, &ascent::Summary::max_accel_m_s2);
        write_text(Report, " m/s");
        write_char(Report, ch_sq);
        write_text(Report, " at ");
        write_value(Report, memory.t_a_max, &ascent::Summary::t_max_accel_s);
        write_text(Report, " s");
        end_line(Report);
    }
    write_text(Report, "  S3_Mt   = ");
    write_real(Report, b.S3_Mt, 7, 0);
    write_text(Report, "; {kg, third stage and payload mass}");
    end_line(Report);
}

// The summary's lines after const_n.pas: the spacecraft mass and the angle
// recommended for the next flight.
void closing_lines(Mission& m, const MassBudget& b) {
    const SessionMemory& memory = m.memory;
    TextChannel& Report = m.io->Report;
    const unsigned char ch_deg = m.io->ch_deg;
    write_text(Report, "  SC_M    = ");
    write_value(Report, b.SC_M, &ascent::Summary::sc_m_kg);
    write_text(Report, "; {kg, Spacecraft mass}");
    end_line(Report);
    end_line(Report);
    write_text(Report, "Recommended maxa = ");
    write_value(Report, memory.maxa_rec * 180 / pi_ext, &ascent::Summary::recommended_maxa_deg);
    write_char(Report, ch_deg);
    end_line(Report);
    end_line(Report);
}

} // namespace

// dV_stage is the delta-V of the upper stage alone, which sizes the reserve; the report's total
// comes from fs.dV. recommend has to precede both orbit_lines, which prints h_avg, and
// closing_lines, which prints maxa_rec.
void mission_summary(Mission& m, X dV_stage) {
    const MassBudget b = mass_budget(m.fs, m.vehicle, dV_stage);
    m.budget = b;
    recommend(m);
    orbit_lines(m, b);
    constants_file(m, b);
    closing_lines(m, b);
}

} // namespace ascent::core
