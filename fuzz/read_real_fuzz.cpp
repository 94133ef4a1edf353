// Answers made of any bytes, read as the dialogue reads them: the first
// line as the report name, then numbers to the end of the input, each
// followed by the rest of its line skipped. A token is read, or refused
// with code 106, and a value beyond the double range stops with 205 when
// stored; nothing else may happen. Every value stored is also written in
// Fw.d by both conversions, which must give the same text. (The extended
// value before the store is not: down to 1e-4951 it can have over 11000
// digits, which the C library's conversion takes long to print, and the
// program writes no such value.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "io/channel.h"
#include "io/number_format.h"
#include "numeric/stop.h"

using namespace ascent::core;

namespace {

char path[] = "/tmp/ascent-fuzz-answers-XXXXXX";
int path_fd = -1;
TextChannel answers;

void same_text(X x) {
    for (int P : {P_double, P_ext})
        for (int d = 0; d <= 6; ++d) {
            char a[fmt_max], b[fmt_max];
            const int na = format_fixed(a, x, 0, d, P);
            const int nb = format_fixed_reference(b, x, 0, d, P);
            if (na != nb || std::memcmp(a, b, (size_t)na) != 0) {
                std::fprintf(stderr, "F0.%d P=%d of %La: \"%s\" and \"%s\"\n", d, P, x, a, b);
                std::abort();
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path_fd = mkstemp(path);
    if (path_fd < 0) std::abort();
    // Runs of the fuzzer come and go; their scratch files should not pile up.
    std::atexit([] { unlink(path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(path_fd, 0) != 0 || pwrite(path_fd, data, size, 0) != (ssize_t)size) std::abort();
    const StopInfo st = guarded([&] {
        open_read(answers, path);
        char name[256];
        read_text(answers, name);
        skip_line(answers);
        // Each read consumes a byte or stops, and so does the one after a
        // read that met the end.
        for (size_t i = 0; i <= size + 1; ++i) {
            const X v = read_real(answers);
            skip_line(answers);
            const R stored = v;
            same_text(stored);
        }
        std::abort();
    });
    if (st.code != 106 && st.code != 205) std::abort();
    if (answers.mode != ChannelMode::closed && guarded([&] { close_channel(answers); }).code != 0) std::abort();
    return 0;
}
