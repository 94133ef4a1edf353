// A session moved from holds no session: it answers as an empty session
// that is over, whatever the session it held had done, and takes a new one
// by assignment; the one it moved to carries on.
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

void expect_moved_from(ascent::Session& s) {
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.stop());
    EXPECT_EQ(s.report(), "");
    EXPECT_TRUE(s.files().empty());
    EXPECT_THROW(s.fly(6, 20), std::logic_error);
    EXPECT_THROW(s.fly(6, std::function<long double()>([] { return 20.0L; })), std::logic_error);
    EXPECT_FALSE(s.close());
    EXPECT_FALSE(s.close("not even a number"));
    EXPECT_FALSE(s.is_open());
}

TEST(SessionMovedFrom, AnswersAsAnEmptySessionThatIsOver) {
    const struct {
        const char* what;
        std::function<void(ascent::Session&)> before;
        bool open;
        int code;
    } cases[] = {
        {"fresh", [](ascent::Session&) {}, true, 0},
        {"after a flight", [](ascent::Session& s) { s.fly(6, 20); }, true, 0},
        {"after a stop", [](ascent::Session& s) { s.fly(6, 5); }, false, 207},
        {"closed", [](ascent::Session& s) { s.close(); }, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ascent::Session source(shipped());
        c.before(source);
        const std::string report = source.report();
        const auto files = source.files();

        ascent::Session moved(std::move(source));
        expect_moved_from(source);
        EXPECT_EQ(moved.is_open(), c.open);
        EXPECT_EQ(moved.stop() ? moved.stop()->code : 0, c.code);
        EXPECT_EQ(moved.report(), report);
        EXPECT_EQ(moved.files(), files);
        if (c.open) {
            EXPECT_EQ(moved.fly(6, 20).outcome, ascent::Outcome::completed);
        }

        // Assigned from and to: the one assigned over lets its session go.
        ascent::Session other(shipped());
        other = std::move(moved);
        expect_moved_from(moved);
        moved = std::move(source);
        expect_moved_from(moved);
        source = ascent::Session(shipped());
        EXPECT_TRUE(source.is_open());
        EXPECT_EQ(source.fly(6, 20).outcome, ascent::Outcome::completed);
    }
}

} // namespace
