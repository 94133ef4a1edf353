// A session that is over, however it came to its end, keeps what it wrote
// and its stop, and takes no further answer: close() does nothing, whatever
// the answer, and fly() throws std::logic_error.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "ascent/ascent.h"
#include "e2e/run_program.h"

namespace {

ascent::SessionOptions shipped() {
    ascent::SessionOptions o;
    o.profile = ascent::Profile::file(e2e::source_path("data/s1.dat").string());
    return o;
}

TEST(SessionOver, KeepsWhatItWroteAndTakesNoFurtherAnswer) {
    // The folder in this path does not exist either, and the stop expected for it is 3, not the 2
    // that session_test.cpp expects for a file missing from an existing folder.
    ascent::SessionOptions no_profile = shipped();
    no_profile.profile = ascent::Profile::file("/nonexistent/s1.dat");
    // Report and profile are the same path, which the constructor refuses with code 5. The session
    // is then over before its first flight, and the case's end step has nothing to do.
    ascent::SessionOptions on_profile = shipped();
    on_profile.report = ascent::ReportTo::file;
    on_profile.report_path = on_profile.profile.path;
    // Each case brings a session to its end in its own way; code is the stop it must hold
    // afterwards, with 0 for an end without a stop.
    const struct {
        const char* what;
        ascent::SessionOptions options;
        std::function<void(ascent::Session&)> end;
        int code;
    } cases[] = {
        {"closed", shipped(), [](ascent::Session& s) { s.close(); }, 0},
        {"closed after a flight", shipped(),
         [](ascent::Session& s) {
             s.fly(6, 20);
             s.close("-3");
         },
         0},
        {"ended by a negative turn time", shipped(), [](ascent::Session& s) { s.fly(-1, 20); }, 0},
        {"stopped", shipped(), [](ascent::Session& s) { s.fly(6, 5); }, 207},
        {"stopped by the profile", no_profile, [](ascent::Session& s) { s.fly(6, 20); }, 3},
        {"stopped at its start", on_profile, [](ascent::Session&) {}, 5},
        {"left by the caller's exception", shipped(),
         [](ascent::Session& s) {
             // The exception thrown by the angle callback must come out of fly() with its own
             // type. The session is over afterwards, yet it holds no stop, hence code 0.
             EXPECT_THROW(
                 s.fly(6, std::function<long double()>([]() -> long double { throw std::runtime_error("no"); })),
                 std::runtime_error);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ascent::Session s(c.options);
        c.end(s);
        // Taken once the session is over, and compared again after all the refused calls below, so
        // that anything those calls append or clear shows up.
        const std::string report = s.report();
        const auto files = s.files();
        EXPECT_FALSE(s.is_open());
        EXPECT_EQ(s.stop() ? s.stop()->code : 0, c.code);

        EXPECT_THROW(s.fly(6, 20), std::logic_error);
        EXPECT_THROW(s.fly("", ""), std::logic_error);
        EXPECT_THROW(s.fly(6, std::function<long double()>([] { return 20.0L; })), std::logic_error);
        // An open session throws std::invalid_argument for a closing answer such as 5. Here the
        // answer must not matter: each call returns without throwing and gives the stop the
        // session already had, or none.
        for (const ascent::Number& answer :
             {ascent::Number(-1.0), ascent::Number(5.0), ascent::Number(""), ascent::Number("not even a number")}) {
            const std::optional<ascent::Stop> stop = s.close(answer);
            EXPECT_EQ(stop ? stop->code : 0, c.code);
        }
        // Checked again because a refused fly() or a repeated close() must not reopen the session
        // or add to its output.
        EXPECT_FALSE(s.is_open());
        EXPECT_EQ(s.report(), report);
        EXPECT_EQ(s.files(), files);
    }
}

} // namespace
