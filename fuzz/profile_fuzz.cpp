// The booster phase on a thrust profile made of any bytes. Records are read
// and flown until the phase ends or stops: a malformed or missing number
// (106) or a fault of the arithmetic on strange values (200, 205, 207).
// Nothing else may happen: no other stop, no crash, no sanitizer finding.
//
// Some profiles make a flight that never ends: a thrust of 1e12 N gives a
// negative mass, and the vehicle falls for ever below the height that the
// vertical rise waits for, writing a telemetry line per step. The report
// goes to a file under a file-size limit of 1 MiB, so such a flight stops
// with a disk write error (101) after about 13000 steps, the program's own
// stop under that limit.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "atmosphere/atmosphere.h"
#include "io/channel.h"
#include "mission/mission.h"
#include "mission/phases.h"
#include "numeric/stop.h"

using namespace ascent::core;

namespace {
char dir[] = "/tmp/ascent-fuzz-profile-XXXXXX";
Channels io;
Mission m;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    // Runs of the fuzzer come and go; their scratch folders should not pile up.
    std::atexit([] {
        unlink("s1.dat");
        unlink("report.txt");
        rmdir(dir);
    });
    // Every file of the fuzzer (inputs, corpus, artifacts) is far smaller.
    const rlimit report_limit{1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &report_limit) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = open("s1.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != (ssize_t)size || close(fd) != 0) std::abort();
    m = Mission{};
    m.io = &io;
    m.to_file = false;
    m.turn_time = 4.0;
    const ProfileSource profile{"s1.dat", nullptr, 0};
    const int code = guarded([&] {
                         open_write(io.Report, "report.txt");
                         booster_phase(m, profile);
                     }).code;
    if (code != 0 && code != 101 && code != 106 && code != 200 && code != 205 && code != 207) std::abort();
    for (TextChannel* ch : {&io.Profile, &io.Report})
        if (ch->mode != ChannelMode::closed) guarded([&] { close_channel(*ch); });
    return 0;
}
