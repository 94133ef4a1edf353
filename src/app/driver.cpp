#include "app/driver.h"

#include <csignal>
#include <optional>

#include "app/prompt.h"
#include "ascent/ascent.h"
#include "mission/phases.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

constexpr const char* profile_name = "s1.dat";

// A stop ends the program: the message first, then what the session still
// holds for standard output and its files, then the code as exit code. The
// stop is a copy: it may be the session's own, which goes first.
int stopped(ascent::Stop stop, std::optional<ascent::Session>& session) {
    write_stop_message({stop.code, stop.where});
    session.reset();
    return stop.code;
}

int stopped(StopInfo st, std::optional<ascent::Session>& session) {
    ascent::Stop stop;
    stop.code = st.code;
    stop.where = st.where;
    return stopped(stop, session);
}

} // namespace

int run_program() {
    bind_closed_standard_handles();
    // A reader that went away, or the file-size limit, is a failed write
    // reported with its code, never a silent death by signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    Console c;
    open_standard(c.StdIn, ChannelMode::input);
    open_standard(c.Con, ChannelMode::output);
    std::optional<ascent::Session> session;

    char outname[256];
    StopInfo st = guarded([&] {
        write_text(c.Con, "Enter output filename (return is standard output): ");
        end_write(c.Con);
        read_text(c.StdIn, outname);
        skip_line(c.StdIn);
    });
    if (st.code) return stopped(st, session);

    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(profile_name);
    o.report = outname[0] != 0 ? ascent::ReportTo::file : ascent::ReportTo::console;
    o.report_path = outname;
    o.files = ascent::FilesTo::folder;
    o.telemetry = false;
    session.emplace(o);
    if (session->stop()) return stopped(*session->stop(), session);

    const auto ask_maxa = [&c]() -> long double { return ask_real(c, maxa_prompt); };
    for (;;) {
        R turn_time;
        st = guarded([&] { turn_time = ask_real(c, turn_time_prompt); });
        if (st.code) return stopped(st, session);
        const ascent::FlightResult r = session->fly(turn_time.value(), ask_maxa);
        if (r.outcome == ascent::Outcome::stopped) return stopped(*r.stop, session);
        if (r.outcome == ascent::Outcome::ended) break;
    }
    return 0;
}

} // namespace ascent::core
