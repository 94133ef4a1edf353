// The step runs a few thousand times per flight and must not touch the heap,
// nor must what the mission writes of it: every allocation in the test
// binary is counted while steps are flown with the report and plot files.
#include "flight/run_drivers.h"
#include "mission/mission_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
long allocations = 0;
}

extern "C" void* malloc(size_t n) {
    ++allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t k) {
    ++allocations;
    return __libc_calloc(n, k);
}
extern "C" void* realloc(void* p, size_t n) {
    ++allocations;
    return __libc_realloc(p, n);
}

namespace ascent::core {

using NoAllocation = MissionFixture;

TEST_F(NoAllocation, StepsInEveryModeWithPlotFiles) {
    const long start = allocations;
    volatile char* probe = static_cast<char*>(malloc(64));
    free((void*)probe);
    ASSERT_GT(allocations, start) << "the counting malloc is not in use";
    open_plots();
    log.rows.reserve(256); // as a session reserves a flight's rows
    for (int mode : {0, 1, 2}) {
        set_core_stage_state(fs);
        fs.mode = Steering(mode);
        fs.guid_init = true;
        fs.kexp = 2.0;
        fs.maxa = 0.3;
        const long before = allocations;
        const size_t lines = log.lines;
        fs.tleft = 50.5;
        fs.dt = 1.0;
        run_for(fs);
        EXPECT_EQ(allocations, before) << "mode " << mode;
        EXPECT_GT(log.lines, lines) << "mode " << mode << ": no line reached the mission";
    }
}

} // namespace ascent::core
#endif
