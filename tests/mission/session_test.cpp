// The flight core through its library: a session gives the program's own
// bytes, to files or to memory; a stop comes back as data and leaves the
// caller's floating-point environment, signal mask and handlers alone;
// sessions fly on several threads at once with the results of one thread.
#include <gtest/gtest.h>

#include <cfenv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ascent/ascent.h"
#include "e2e/run_program.h"

namespace {

namespace fs = std::filesystem;

// These names serve three ways: as keys of a session's files in memory, as file names in its
// folder, and as files of the program's run.
const char* const file_names[] = {"speed.dat", "height.dat", "accel.dat", "dynpres.dat", "const_n.pas"};

std::string shipped() { return *e2e::read_bytes(e2e::source_path("data/s1.dat")); }

// The shipped profile with one line replaced.
std::string profile_with(int line, const std::string& text) {
    std::istringstream in(shipped());
    std::string out, l;
    // Lines count from 0, so index 5 replaces the sixth line; an index past the end replaces
    // nothing. Every line is written back with a '\n', the last one included.
    for (int i = 0; std::getline(in, l); ++i) out += (i == line ? text : l) + "\n";
    return out;
}

// A temporary folder that lives as long as the object. Sessions and profiles that refer to its
// paths have to be done with them before it goes out of scope.
class Scratch {
public:
    Scratch() {
        // mkdtemp overwrites the six X in place, so it needs a writable string, and t holds the
        // real name only after the call.
        std::string t = (fs::temp_directory_path() / "ascent-session-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        dir = t;
    }
    ~Scratch() {
        // The overload with an error code reports a failed removal there and not by an exception,
        // which would end the process if it left a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // An absent file reads as a text of its own, so a comparison with expected bytes fails visibly
    // and is not mistaken for an empty file.
    std::string read(const std::string& name) const { return e2e::read_bytes(dir / name).value_or("<missing>"); }
    fs::path dir;
};

// The telemetry lines of a report, in order.
std::vector<std::string> telemetry_lines(const std::string& report) {
    std::vector<std::string> out;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A telemetry line is known by its shape: its columns are 7+6+6+8+10+7+7+7+9+10 = 77
        // characters wide once the '\r' is gone, and the time's two decimals put a point at index
        // 4, as in "1141.29". The character check keeps out text that happens to have that length.
        if (line.size() == 77 && line[4] == '.' && line.find_first_not_of(" -.0123456789") == std::string::npos)
            out.push_back(line);
    }
    return out;
}

// One flight's answers: the turn time and the angle as typed.
struct Answers {
    // An empty maxa marks a turn time that is refused, after which the program does not ask for an
    // angle.
    std::string turn_time, maxa;
};

// Builds what is typed at the program's prompts, ending with the -1 that closes the session. For
// "r.txt" and the flights {"6", "20"} and {"0.5", ""} it gives "r.txt\n6\n20\n0.5\n-1\n". An empty
// report name leaves an empty first line, which selects standard output.
std::string typed(const std::string& report, const std::vector<Answers>& flights) {
    std::string in = report + "\n";
    for (const Answers& a : flights) in += a.turn_time + "\n" + (a.maxa.empty() ? "" : a.maxa + "\n");
    return in + "-1\n";
}

// Profile, report and plot files share one folder, as in the program's run. This only names the
// paths: the caller has to write s1.dat before a session reads it.
ascent::SessionOptions to_folder(const Scratch& s) {
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(s.path("s1.dat"));
    o.report = ascent::ReportTo::file;
    o.report_path = s.path("r.txt");
    o.files = ascent::FilesTo::folder;
    o.folder = s.dir.string();
    return o;
}

// A tuning session of several flights: typed angles, a refused turn time,
// a change of turn time that clears the history behind the recommendation.
const std::vector<Answers> tuning = {
    {"6", "20"}, {"6", "19.4966"}, {"0.5", ""}, {"6", "20.0052"}, {"5", "17.5"}, {"5", "18"},
};

TEST(Session, SeveralFlightsGiveTheProgramsFilesByteForByte) {
    e2e::RunOptions o;
    o.input = typed("r.txt", tuning);
    o.files["s1.dat"] = shipped();
    const e2e::RunResult program = e2e::run_program(o);
    ASSERT_EQ(program.exit_code, 0) << program.err;

    Scratch files;
    files.write("s1.dat", shipped());
    ascent::SessionOptions m;
    m.profile = ascent::Profile::file(files.path("s1.dat"));
    {
        // Both sessions are open together and take turns flight by flight, so state leaking from
        // one to the other would change the bytes of at least one.
        ascent::Session to_files(to_folder(files));
        ascent::Session to_memory(m);
        for (const Answers& a : tuning) {
            const auto outcome = a.maxa.empty() ? ascent::Outcome::refused : ascent::Outcome::completed;
            // The program is never given an angle after a refused turn time, but fly() needs one
            // and throws on an empty text, so "0" fills the place.
            EXPECT_EQ(to_files.fly(a.turn_time, a.maxa.empty() ? "0" : a.maxa).outcome, outcome);
            EXPECT_EQ(to_memory.fly(a.turn_time, a.maxa.empty() ? "0" : a.maxa).outcome, outcome);
        }
        EXPECT_FALSE(to_files.close());
        EXPECT_FALSE(to_memory.close());
        EXPECT_EQ(to_memory.report(), program.file("r.txt"));
        const auto mem = to_memory.files();
        for (const char* name : file_names) EXPECT_EQ(mem.at(name), program.file(name)) << name;
    }
    // Read after the sessions are destroyed, so these are the files as they are finally left on
    // disk.
    EXPECT_EQ(files.read("r.txt"), program.file("r.txt"));
    for (const char* name : file_names) EXPECT_EQ(files.read(name), program.file(name)) << name;
}

// The report on the console goes to standard output, with the console's
// characters and without the extremes: the program's standard output after
// its file-name prompt.
TEST(Session, ReportOnTheConsoleIsTheProgramsStandardOutput) {
    e2e::RunOptions o;
    o.input = typed("", {{"6", "20"}});
    o.files["s1.dat"] = shipped();
    const e2e::RunResult program = e2e::run_program(o);
    ASSERT_EQ(program.exit_code, 0);

    Scratch s;
    s.write("s1.dat", shipped());
    const std::string out = s.path("out.txt");
    // A console report goes to the standard output of the whole process. Redirecting it in a child
    // leaves the test runner's own output alone.
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        ascent::SessionOptions c = to_folder(s);
        c.report = ascent::ReportTo::console;
        ascent::Session session(c);
        session.fly(6, 20);
        session.close();
        // _exit runs no exit handlers and flushes no stdio buffers, so the child cannot repeat
        // output the test runner had pending. The report must therefore have been written out by
        // the time close() returns.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string prompts = "Enter output filename (return is standard output): ";
    const std::string turn = "Turn time (s)? ", maxa = "Maximum angle of attack (degrees)? ";
    std::string expected = program.out.substr(prompts.size());
    // The session prints no prompts for answers passed as arguments, so they are cut from the
    // program's output. Each pass erases the first occurrence still left, which is why the turn
    // time prompt is listed several times; one that is not found is skipped.
    for (const std::string& p : {turn, maxa, turn, turn})
        if (size_t at = expected.find(p); at != std::string::npos) expected.erase(at, p.size());
    EXPECT_EQ(s.read("out.txt"), expected);
    EXPECT_EQ(s.read("const_n.pas"), program.file("const_n.pas"));
}

// The numbers a flight returns are those its report prints.
TEST(Session, ResultMatchesItsReport) {
    const ascent::FlightResult f = ascent::fly(6, "20", ascent::Profile::file(e2e::source_path("data/s1.dat")));
    ASSERT_EQ(f.outcome, ascent::Outcome::completed);
    ASSERT_TRUE(f.summary);
    const ascent::Summary& m = *f.summary;
    const std::string& r = f.report;
    // The plus-minus sign here and the degree sign below are the single bytes B1 and B0 in the
    // report, not UTF-8 sequences, so the texts are compared byte by byte.
    EXPECT_NE(r.find("Perigee = " + m.perigee_km.text + " km, Apogee = " + m.apogee_km.text +
                     " km, Average Altitude = " + m.average_km.text + "\xb1" + m.spread_km.text + " km"),
              std::string::npos);
    EXPECT_NE(r.find("Recommended maxa = " + m.recommended_maxa_deg.text + "\xb0"), std::string::npos);
    // This value is right-aligned in 7 columns while its text has no padding: 5 characters get 2
    // blanks. The subtraction is unsigned, so it relies on a text of at most 7 characters.
    EXPECT_NE(r.find("  SC_M    = " + std::string(7 - m.sc_m_kg.text.size(), ' ') + m.sc_m_kg.text), std::string::npos);
    EXPECT_NE(r.find("Remaining propellant = " + m.remaining_propellant_kg.text + " kg."), std::string::npos);
    EXPECT_NE(r.find("Maximum dynamic pressure = " + m.max_q_pa.text + " Pa at " + m.t_max_q_s.text + " s"),
              std::string::npos);
    // A coarse check of the number itself, passing from 142.6 to 182.6 km; the exact digits are
    // covered by the text comparisons above.
    EXPECT_NEAR(m.perigee_km.value, 162.6, 20);
    EXPECT_EQ(m.budget.SC_M, m.sc_m_kg.value);
    EXPECT_EQ(f.maxa_deg, 20.0);

    // One row per telemetry line, in order, each printing as its line.
    const std::vector<std::string> lines = telemetry_lines(r);
    // An assertion, not an expectation, because the loop below pairs row i with line i and would
    // index past the shorter of the two.
    ASSERT_EQ(f.telemetry.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        char t[16];
        std::snprintf(t, sizeof t, "%7.2f", f.telemetry[i].time_s);
        EXPECT_EQ(t, lines[i].substr(0, 7)) << i;
    }
    // The rows a step back replaced are those at or after the time it
    // returned to; the others run forward in time.
    double last = -1;
    size_t replaced = 0;
    for (size_t i = 0; i < f.telemetry.size(); ++i) {
        const ascent::TelemetryRow& row = f.telemetry[i];
        if (row.replaced) {
            ++replaced;
            bool stepped_back = false;
            // Looks for a later row that was kept and is no later in time. With times 10, 11 and
            // 10.5, the row at 11 is replaced because 10.5 follows it. It is left out of the
            // ordering check, which then sees 10 and 10.5 running forward.
            for (size_t j = i + 1; j < f.telemetry.size() && !stepped_back; ++j)
                stepped_back = f.telemetry[j].time_s <= row.time_s && !f.telemetry[j].replaced;
            EXPECT_TRUE(stepped_back) << i;
            continue;
        }
        EXPECT_GT(row.time_s, last) << i;
        last = row.time_s;
    }
    // Without this a flight that never steps back would pass the loop and leave the marking of
    // replaced rows untested.
    EXPECT_GE(replaced, 3u);

    std::vector<std::string> keys;
    // An event's row is an index into telemetry, and both must give exactly the same time. The
    // names are collected in order, so a missing, extra or swapped event fails the comparison
    // below.
    for (const ascent::Event& e : f.events) {
        keys.push_back(e.name);
        EXPECT_EQ(e.time_s, f.telemetry[e.row].time_s) << e.name;
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"liftoff", "pitch_over", "end_turn", "booster_sep", "fairing", "core_cutoff",
                                        "core_sep", "ignition", "mainstage", "cutoff", "separation"}));
}

// A stop ends the flight and the session; the report holds what the
// program's report holds after the same stop, and the result names the
// last telemetry line.
TEST(Session, StopIsDataWithTheProgramsReport) {
    const struct {
        const char* what;
        std::string profile;
        Answers answers;
        // One number for both sides: the exit code of the program and the code of the session's
        // stop.
        int code;
    } cases[] = {
        {"falls back", shipped(), {"6", "5"}, 207},
        {"repeated record time", profile_with(5, "5 16790000"), {"6", "20"}, 200},
        {"thrust beyond range", profile_with(5, "6 1e306"), {"6", "20"}, 205},
        {"malformed angle", shipped(), {"6", "abc"}, 106},
        {"turn time beyond range", shipped(), {"1e400", "20"}, 205},
        {"missing profile", "", {"6", "20"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::RunOptions o;
        o.input = typed("r.txt", {c.answers});
        // An empty profile text stands for no file at all. It is left out of the program's run and
        // of the scratch folder alike, and both then stop with 2.
        if (!c.profile.empty()) o.files["s1.dat"] = c.profile;
        const e2e::RunResult program = e2e::run_program(o);
        // The program has to stop as the table says before its report can serve as the reference
        // for the session's.
        ASSERT_EQ(program.exit_code, c.code) << program.err;

        Scratch s;
        if (!c.profile.empty()) s.write("s1.dat", c.profile);
        ascent::SessionOptions m;
        m.profile = ascent::Profile::file(s.path("s1.dat"));
        ascent::Session session(m);
        const ascent::FlightResult f = session.fly(c.answers.turn_time, c.answers.maxa);
        ASSERT_EQ(f.outcome, ascent::Outcome::stopped);
        ASSERT_TRUE(f.stop);
        EXPECT_EQ(f.stop->code, c.code);
        EXPECT_EQ(session.report(), program.file("r.txt"));
        EXPECT_FALSE(session.is_open());
        EXPECT_THROW(session.fly(6, 20), std::logic_error);
        // Only a stop that names a telemetry line can be compared with the last one in the report.
        if (f.stop->has_last_line) {
            const std::vector<std::string> lines = telemetry_lines(session.report());
            ASSERT_FALSE(lines.empty());
            // The stop's time text is unpadded, so it is filled up to the 7 columns of the line:
            // "58.50" becomes "  58.50". The altitude, 8 columns from index 19, is compared as a
            // number, where blanks do not matter.
            EXPECT_EQ(lines.back().substr(0, 7), std::string(7 - f.stop->time_text.size(), ' ') + f.stop->time_text);
            EXPECT_EQ(std::stol(lines.back().substr(19, 8)), std::stol(f.stop->altitude_text));
        }
    }
}

// Records in memory fly as the file holding them.
TEST(Session, ProfileInMemoryFliesAsTheFile) {
    std::vector<ascent::ThrustRecord> records;
    std::istringstream in(shipped());
    // Pairs are read until extraction fails, so line ends play no part, but anything that is not a
    // number would cut the list short.
    double t, F;
    while (in >> t >> F) records.push_back({t, F});
    const auto file = ascent::fly(6, 20, ascent::Profile::file(e2e::source_path("data/s1.dat")));
    const auto memory = ascent::fly(6, 20, ascent::Profile::records(records));
    EXPECT_EQ(memory.report, file.report);
    EXPECT_EQ(memory.files, file.files);
    records.resize(60); // ends before booster separation: a missing number
    const auto short_profile = ascent::fly(6, 20, ascent::Profile::records(records));
    ASSERT_TRUE(short_profile.stop);
    EXPECT_EQ(short_profile.stop->code, 106);
}

// A result flown into again holds what a fresh one holds: nothing of the
// flight before survives in its reused buffers.
TEST(Session, ResultFlownIntoAgainIsAFreshResult) {
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(e2e::source_path("data/s1.dat"));
    ascent::FlightResult into;
    // The order matters. The first flight leaves a summary and a full set of rows, and the next
    // one stops with 207, so a summary that was not cleared would show. After another completed
    // flight come a refused turn time and a negative one that ends the session, neither of which
    // may keep its rows.
    for (const Answers& a : std::vector<Answers>{{"6", "20"}, {"6", "5"}, {"5", "17.5"}, {"0.5", "1"}, {"-1", "1"}}) {
        SCOPED_TRACE(a.turn_time + " " + a.maxa);
        ascent::fly(a.turn_time, a.maxa, o, into);
        const ascent::FlightResult fresh = ascent::fly(a.turn_time, a.maxa, o.profile);
        EXPECT_EQ(into.outcome, fresh.outcome);
        EXPECT_EQ(into.report, fresh.report);
        EXPECT_EQ(into.files, fresh.files);
        EXPECT_EQ(into.telemetry.size(), fresh.telemetry.size());
        EXPECT_EQ(into.events.size(), fresh.events.size());
        EXPECT_EQ(into.stop.has_value(), fresh.stop.has_value());
        EXPECT_EQ(into.summary.has_value(), fresh.summary.has_value());
    }
}

// Whatever path leads to the profile, a report or plot file written there
// would empty it first: refused with access denied, the profile kept.
TEST(SessionRegression, OutputsNamedLikeTheProfileAreRefused) {
    Scratch s;
    s.write("s1.dat", shipped());
    // A hard link is the same file under an unrelated name, so comparing path texts would not
    // detect it.
    ASSERT_EQ(link(s.path("s1.dat").c_str(), s.path("linked.dat").c_str()), 0);
    for (const std::string report : {"s1.dat", "./s1.dat", "linked.dat"}) {
        SCOPED_TRACE(report);
        ascent::SessionOptions o = to_folder(s);
        o.report_path = (s.dir / report).string();
        ascent::Session session(o);
        // The stop is there right after construction: the refusal has to come before the report is
        // opened, since opening it for writing would already empty the profile.
        ASSERT_TRUE(session.stop());
        EXPECT_EQ(session.stop()->code, 5);
        EXPECT_EQ(s.read("s1.dat"), shipped());
    }
    ascent::SessionOptions o = to_folder(s);
    // Now the report path is harmless and the clash is with a plot file: height.dat is written to
    // the same folder the profile is read from.
    o.profile = ascent::Profile::file(s.path("height.dat"));
    s.write("height.dat", shipped());
    ascent::Session plots(o);
    ASSERT_TRUE(plots.stop());
    EXPECT_EQ(plots.stop()->code, 5);
    EXPECT_EQ(s.read("height.dat"), shipped());
}

TEST(Session, NumbersAndAnswersAreChecked) {
    // Default options are enough, as no flight gets as far as reading a profile.
    ascent::Session s;
    EXPECT_THROW(s.fly("  ", 20), std::invalid_argument);
    EXPECT_THROW(s.fly(6, ""), std::invalid_argument);
    // Only a negative turn time closes a session. The three refused calls throw and leave the
    // session open, so the valid answer below is still accepted.
    EXPECT_THROW(s.close(5), std::invalid_argument);
    EXPECT_TRUE(s.is_open());
    EXPECT_FALSE(s.close("-2"));
    // The closing answer is echoed in the report with three decimals, so "-2" appears as -2.000.
    EXPECT_NE(s.report().find("Turn time (s)? -2.000\r\n"), std::string::npos);
}

// Keeps the raw x87 and SSE control registers next to the values from the standard calls, because
// x87 precision and the flush-to-zero bits have no standard accessor. The whole fenv_t is kept for
// restoring, not for comparing.
struct Env {
    fenv_t env;
    int round, except;
    unsigned short cw;
    unsigned int mxcsr;
    sigset_t mask;
    struct sigaction fpe, pipe, xfsz;
};

Env environment() {
    Env e;
    fegetenv(&e.env);
    e.round = fegetround();
    e.except = fegetexcept();
    asm volatile("fnstcw %0" : "=m"(e.cw));
    asm volatile("stmxcsr %0" : "=m"(e.mxcsr));
    // With a null new set nothing is blocked and the current mask is only read; the sigaction
    // calls below query in the same way.
    pthread_sigmask(SIG_BLOCK, nullptr, &e.mask);
    sigaction(SIGFPE, nullptr, &e.fpe);
    sigaction(SIGPIPE, nullptr, &e.pipe);
    sigaction(SIGXFSZ, nullptr, &e.xfsz);
    return e;
}

void expect_same(const Env& a, const Env& b) {
    EXPECT_EQ(a.round, b.round);
    EXPECT_EQ(a.except, b.except);
    EXPECT_EQ(a.cw, b.cw);
    // The low six bits are the sticky exception flags, which ordinary arithmetic sets: 0x1f80 and
    // 0x1fa0 count as equal here.
    EXPECT_EQ(a.mxcsr & ~0x3fu, b.mxcsr & ~0x3fu); // control bits; the flags may differ
    for (int sig = 1; sig < 32; ++sig) EXPECT_EQ(sigismember(&a.mask, sig), sigismember(&b.mask, sig)) << sig;
    EXPECT_EQ((void*)a.fpe.sa_sigaction, (void*)b.fpe.sa_sigaction);
    EXPECT_EQ((void*)a.pipe.sa_handler, (void*)b.pipe.sa_handler);
    EXPECT_EQ((void*)a.xfsz.sa_handler, (void*)b.xfsz.sa_handler);
}

// The caller's settings differ from a flight's in every respect a flight
// sets: rounding upward, 53-bit x87 precision, exceptions masked, SIGUSR1
// blocked. Each kind of stop, and a completed flight, leaves them so.
TEST(Session, StopLeavesTheCallersEnvironmentAsItWas) {
    // Flown before the settings are changed, so the completed flight below also shows that the
    // caller's rounding and precision do not reach the numbers.
    const std::string reference = ascent::fly(6, 20, ascent::Profile::file(e2e::source_path("data/s1.dat"))).report;
    fesetround(FE_UPWARD);
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    // Bits 8 and 9 of the x87 control word select the precision, and the value 2 there means 53
    // bits. From the Linux default with upward rounding, 0xb7f becomes 0xa7f; the other bits stay
    // as they were.
    cw = (unsigned short)((cw & ~0x300) | 0x200);
    asm volatile("fldcw %0" : : "m"(cw));
    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr, nullptr);
    // Taken once, after all the changes. Every flight is compared with this one snapshot, so a
    // setting lost by one of them is also seen after those that follow.
    const Env before = environment();

    Scratch s;
    s.write("repeat.dat", profile_with(5, "5 16790000"));
    s.write("big.dat", profile_with(5, "6 1e306"));
    const struct {
        ascent::Profile profile;
        const char* maxa;
        int code;
    } flights[] = {
        {ascent::Profile::file(e2e::source_path("data/s1.dat")), "20", 0},
        {ascent::Profile::file(e2e::source_path("data/s1.dat")), "5", 207},
        {ascent::Profile::file(s.path("repeat.dat")), "20", 200},
        {ascent::Profile::file(s.path("big.dat")), "20", 205},
        {ascent::Profile::file(e2e::source_path("data/s1.dat")), "x", 106},
    };
    for (const auto& f : flights) {
        const ascent::FlightResult r = ascent::fly(6, f.maxa, f.profile);
        EXPECT_EQ(r.stop ? r.stop->code : 0, f.code);
        if (f.code == 0) {
            EXPECT_EQ(r.report, reference);
        }
        expect_same(environment(), before);
    }
    fesetenv(&before.env);
    pthread_sigmask(SIG_UNBLOCK, &usr, nullptr);
    // The default environment goes in last: before.env itself holds the upward rounding, which
    // later tests in this process would otherwise inherit.
    fesetenv(FE_DFL_ENV);
}

// A fault that no flight raised goes to whoever handled SIGFPE before.
TEST(SessionDeathTest, FaultsOutsideAFlightGoToThePreviousHandler) {
    // In this style the child runs the test binary afresh up to the statement, so it does not
    // depend on threads or handlers left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler is installed first, then a flight runs into its stop, and only then does a
    // division fault. Exit code 42 shows that the fault still reaches that handler. The trap has
    // to be enabled, since a masked division by zero just yields infinity, and the volatile
    // operand keeps the division from being evaluated at compile time.
    EXPECT_EXIT(
        {
            struct sigaction sa {};
            sa.sa_handler = [](int) { _exit(42); };
            sigaction(SIGFPE, &sa, nullptr);
            ascent::fly(6, 5, ascent::Profile::file(e2e::source_path("data/s1.dat")));
            feenableexcept(FE_DIVBYZERO);
            volatile double zero = 0;
            volatile double x = 1 / zero;
            (void)x;
        },
        ::testing::ExitedWithCode(42), "");
}

// Flights of different sessions at once, on 2 and 4 threads, completing
// and stopping with each code, give what one thread gives.
TEST(SessionThreads, ManyThreadsGiveTheResultsOfOne) {
    // Both altered profiles are written before any thread starts and are only read from then on.
    Scratch s;
    s.write("repeat.dat", profile_with(5, "5 16790000"));
    s.write("big.dat", profile_with(5, "6 1e306"));
    const std::string shipped_path = e2e::source_path("data/s1.dat").string();
    struct Flight {
        std::string profile, turn_time, maxa;
    };
    std::vector<Flight> table;
    for (const char* maxa : {"20", "5", "19.7", "35"}) table.push_back({shipped_path, "6", maxa});
    table.push_back({s.path("repeat.dat"), "6", "20"});
    table.push_back({s.path("big.dat"), "6", "20"});
    table.push_back({shipped_path, "3", "81.5"});
    table.push_back({shipped_path, "8", "31"});

    auto fly_all = [&](int threads) {
        // Sized before the threads start, so no element moves, and each thread writes only its own
        // indices, which makes a lock unnecessary.
        std::vector<ascent::FlightResult> out(table.size());
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&, k] {
                // Thread k takes every threads-th flight: of the eight in the table, thread 1 of 4
                // flies numbers 1 and 5. No flight is left out or flown twice.
                for (size_t i = (size_t)k; i < table.size(); i += (size_t)threads)
                    out[i] = ascent::fly(table[i].turn_time, table[i].maxa, ascent::Profile::file(table[i].profile));
            });
        // Joining comes before the return because the threads write into the local out.
        for (auto& t : pool) t.join();
        return out;
    };
    // The baseline also runs on a pool thread, so the rounds below differ from it only in how many
    // flights are under way at once.
    const auto one = fly_all(1);
    std::set<int> codes;
    for (const auto& r : one) codes.insert(r.stop ? r.stop->code : 0);
    // Makes sure the table really contains completed flights and all three stops; otherwise the
    // comparison would cover less than it seems to.
    EXPECT_EQ(codes, (std::set<int>{0, 200, 205, 207}));
    for (int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        // The second round flies the same table again in the same process, so anything the first
        // left behind would show as a difference too.
        for (int round = 0; round < 2; ++round) {
            const auto many = fly_all(threads);
            for (size_t i = 0; i < table.size(); ++i) {
                EXPECT_EQ(many[i].report, one[i].report) << i;
                EXPECT_EQ(many[i].files, one[i].files) << i;
                EXPECT_EQ(many[i].telemetry.size(), one[i].telemetry.size()) << i;
            }
        }
    }
}

} // namespace
