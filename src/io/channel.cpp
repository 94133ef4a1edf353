/*
 * Moves text between a small fixed buffer in each channel and a descriptor, a string sink or a
 * block of memory. An open drops the channel from its set, checks a named file against the sharing
 * rule, and then goes through bind, which resets the state and enters the channel in the set
 * again. Writers check the mode, collect bytes through put_bytes and empty the buffer through
 * flush_buffer; readers look at one byte with peek and consume it by advancing pos themselves.
 * Errors go to fail with the return address of the public operation, and that call does not come
 * back, so channel state has to be consistent beforehand.
 */
#include "io/channel.h"

#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/number_format.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

void track(TextChannel& ch) {
    ChannelSet* set = ch.set;
    if (!set) return;
    // Opening the same channel again must not enter it twice, or a stop would visit it twice.
    for (int i = 0; i < set->n_open; ++i)
        if (set->open[i] == &ch) return;
    if (set->n_open < 32) set->open[set->n_open++] = &ch;
}

void untrack(TextChannel& ch) {
    ChannelSet* set = ch.set;
    if (!set) return;
    for (int i = 0; i < set->n_open; ++i)
        if (set->open[i] == &ch) {
            // The last entry fills the gap, so the order of the set is not kept: removing A from
            // A, B, C leaves C, B.
            set->open[i] = set->open[--set->n_open];
            return;
        }
}

bool share_conflict(const TextChannel& self, const struct stat& st, bool writing) {
    if (!S_ISREG(st.st_mode)) return false; // devices such as /dev/null are shared freely
    const ChannelSet* set = self.set;
    if (!set) return false;
    // The kept file is refused for writing only; reading it remains possible.
    if (writing && set->kept && set->kept_dev == st.st_dev && set->kept_ino == st.st_ino) return true;
    for (int i = 0; i < set->n_open; ++i) {
        const TextChannel* o = set->open[i];
        // Channels on standard handles are left out, since bind gives them no file identity to
        // compare.
        if (o == &self || o->write_through || o->mode == ChannelMode::closed) continue;
        // A writer conflicts with any other open use of the file, a reader only with a writer, so
        // two channels may read one file together.
        if (o->dev == st.st_dev && o->ino == st.st_ino && (writing || o->mode == ChannelMode::output)) return true;
    }
    return false;
}

// Between processes the sharing rule rests on open file description locks
// (advisory, one byte each, which need not exist in the file): a writer
// holds the writer byte exclusively, which refuses a second writer; a reader
// holds the reader byte shared, and a writer that finds it held is refused.
// A writer only tests the reader byte, so a reader may still open a file
// that is being written.
constexpr off_t writer_byte = 0;
constexpr off_t reader_byte = 1;

enum class Lock { taken, held_elsewhere, unsupported };

Lock lock_byte(int fd, short type, off_t at) {
    // The braces zero the whole struct, which matters because open file description locks require
    // l_pid to be 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    // This request does not wait: a lock held elsewhere comes back at once as an error. A lock
    // that is taken lasts until the descriptor is closed, so no unlock call is needed.
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return Lock::taken;
    // A file system without such locks cannot keep the rule; the open
    // goes ahead as it would have without them.
    return errno == EAGAIN || errno == EACCES ? Lock::held_elsewhere : Lock::unsupported;
}

// Asks whether an exclusive lock on the reader byte could be placed, without placing it. The
// kernel sets l_type to F_UNLCK when nothing stands in the way; a failed query counts as no
// reader, so the open goes ahead.
bool read_elsewhere(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = reader_byte;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Operating-system errors in the numbering the program reports.
int open_error_code(int err, bool reading) {
    switch (err) {
    case ENOENT:
        // A write open creates a missing file, so ENOENT there points to a missing folder, hence
        // 3.
        return reading ? 2 : 3;
    case ENOTDIR:
    case ENAMETOOLONG:
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return 5;
    default:
        return err;
    }
}

[[noreturn]] void fail(int code, uintptr_t where) { run_error_at(code, where); }

// A missing file in an existing folder is "file not found"; a missing
// folder on the way is "path not found".
int missing_code(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (!slash) return 2;
    char dir[512];
    size_t n = (size_t)(slash - name);
    // The only slash is the leading one, as in "/a.txt": the folder is the root, which exists.
    if (n == 0) return 2;
    // A folder part of 512 bytes or more does not fit with its terminator and is reported as 3
    // without being looked up.
    if (n >= sizeof dir) return 3;
    std::memcpy(dir, name, n);
    dir[n] = 0;
    struct stat st;
    return (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) ? 2 : 3;
}

// Puts every field but the set and the buffer bytes in a known state. Callers therefore set dev,
// ino, sink or text after this call, or it would wipe them.
void bind(TextChannel& ch, int fd, ChannelMode mode, bool write_through) {
    ch.fd = fd;
    ch.mode = mode;
    ch.write_through = write_through;
    ch.pos = ch.end = 0;
    ch.dev = 0;
    ch.ino = 0;
    ch.sink = nullptr;
    ch.text = nullptr;
    ch.text_len = ch.text_pos = 0;
    track(ch);
}

void bind_standard(TextChannel& ch, int fd, ChannelMode mode) { bind(ch, fd, mode, true); }

void flush_buffer(TextChannel& ch, uintptr_t where) {
    if (ch.fd < 0) { // memory or discarding channel
        if (ch.sink) ch.sink->append((const char*)ch.buf, (size_t)ch.pos);
        ch.pos = 0;
        return;
    }
    int done = 0;
    while (done < ch.pos) {
        ssize_t k = write(ch.fd, ch.buf + done, (size_t)(ch.pos - done));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            int err = errno;
            // The buffer is dropped before the error is raised, so that flush_all_on_stop finds
            // nothing here to write a second time.
            ch.pos = 0;
            // A full disk or the process's file-size limit: the buffer
            // could not be written completely.
            fail(err == ENOSPC || err == EFBIG ? 101 : err, where);
        }
        if (k == 0) {
            ch.pos = 0;
            fail(101, where);
        }
        // A write may take only part of the buffer; the loop goes on from the first byte not yet
        // written.
        done += (int)k;
    }
    ch.pos = 0;
}

void check_output(TextChannel& ch, uintptr_t where) {
    if (ch.mode == ChannelMode::output) return;
    fail(ch.mode == ChannelMode::closed ? 103 : 105, where);
}

void check_input(TextChannel& ch, uintptr_t where) {
    if (ch.mode == ChannelMode::input) return;
    fail(ch.mode == ChannelMode::closed ? 103 : 104, where);
}

void put_bytes(TextChannel& ch, const char* p, int n, uintptr_t where) {
    // Most pieces are a number or a short text: copied in place, without a
    // call to the library's copy.
    if (n <= 32 && ch.pos + n < (int)sizeof ch.buf) {
        for (int i = 0; i < n; ++i) ch.buf[ch.pos + i] = (unsigned char)p[i];
        ch.pos += n;
        return;
    }
    while (n > 0) {
        int room = (int)sizeof ch.buf - ch.pos;
        int k = n < room ? n : room;
        std::memcpy(ch.buf + ch.pos, p, (size_t)k);
        ch.pos += k;
        p += k;
        n -= k;
        if (ch.pos == (int)sizeof ch.buf) flush_buffer(ch, where);
    }
}

// Input: the next byte without consuming it; -1 at the end of the input.
int peek(TextChannel& ch, uintptr_t where) {
    // The buffer holds unsigned bytes, so byte 255 is returned as 255 and cannot be mistaken for
    // the -1 of the end.
    if (ch.pos < ch.end) return ch.buf[ch.pos];
    if (ch.text) {
        size_t k = ch.text_len - ch.text_pos;
        if (k > sizeof ch.buf) k = sizeof ch.buf;
        std::memcpy(ch.buf, ch.text + ch.text_pos, k);
        ch.text_pos += k;
        ch.pos = 0;
        ch.end = (int)k;
        // At the end pos and end are both 0, so a later peek tries the source again and gives -1
        // again for memory.
        return k == 0 ? -1 : ch.buf[0];
    }
    for (;;) {
        ssize_t k = read(ch.fd, ch.buf, sizeof ch.buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) fail(errno, where);
        ch.pos = 0;
        ch.end = (int)k;
        return k == 0 ? -1 : ch.buf[0];
    }
}

constexpr int ctrl_z = 26;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only p is folded to lower case, so word must be given in lower case. The whole of p has to
// match: "INF" equals "inf", "infinity" does not.
bool equals_nocase(const char* p, const char* word) {
    for (; *word; ++p, ++word) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return *p == 0;
}

// Parses a whole token; false when it is not a number of the accepted form.
bool parse_real(const char* tok, X& out) {
    const char* p = tok;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (equals_nocase(p, "inf")) {
        out = neg ? -__builtin_infl() : __builtin_infl();
        return true;
    }
    if (equals_nocase(p, "nan")) {
        out = neg ? -__builtin_nanl("") : __builtin_nanl("");
        return true;
    }
    if (!(is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
    // A token from read_real has at most 255 characters and at most two zeros are added to it, so
    // 600 bytes are ample.
    char norm[600];
    int n = 0;
    if (neg) norm[n++] = '-';
    const char* s = p;
    while (is_digit(*p)) ++p;
    // A missing integer part becomes 0: ".5" is passed on as "0.5", and "e5" as "0e5", which is
    // zero.
    if (p == s) norm[n++] = '0';
    for (const char* q = s; q < p; ++q) norm[n++] = *q;
    if (*p == '.') {
        norm[n++] = *p++;
        while (is_digit(*p)) norm[n++] = *p++;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        norm[n++] = 'e';
        if (*p == '+' || *p == '-') {
            norm[n++] = *p++;
            // A sign without digits gets a zero exponent, so "3e+" reads as 3, while a bare "3e"
            // is refused below.
            if (!is_digit(*p)) norm[n++] = '0';
        } else if (!is_digit(*p)) {
            return false;
        }
        while (is_digit(*p)) norm[n++] = *p++;
    }
    // Anything left over refuses the token. This also keeps out forms that strtold itself would
    // take, such as "0x10", where the scan stops at the x.
    if (*p != 0) return false;
    norm[n] = 0;
    // Decimal exponents beyond the extended range read as infinity or zero
    // without a fault; the faults belong to the later store, if any.
    fenv_t env;
    feholdexcept(&env);
    out = std::strtold(norm, nullptr);
    fesetenv(&env);
    return true;
}

} // namespace

void keep_unwritten(ChannelSet& set, const char* path) {
    struct stat st;
    // A path that is missing or not a regular file clears the entry, so each call replaces what an
    // earlier one kept.
    set.kept = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    set.kept_dev = set.kept ? st.st_dev : 0;
    set.kept_ino = set.kept ? st.st_ino : 0;
}

void bind_closed_standard_handles() {
    // A standard handle left closed by the caller would be taken by the
    // first file opened, the report, which would then receive what is meant
    // for that handle: the prompts, or the run-time error report. It is
    // bound to /dev/null instead, in order, so the open takes its number.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

void open_standard(TextChannel& ch, ChannelMode mode) {
    untrack(ch);
    bind_standard(ch, mode == ChannelMode::input ? 0 : 1, mode);
}

void open_write(TextChannel& ch, const char* name) {
    // Taken in the public function itself, because in a helper it would be an address inside this
    // file and not the caller's.
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    untrack(ch);
    // Set before anything can fail, so a refused open leaves the channel closed and outside the
    // set.
    ch.mode = ChannelMode::closed;
    if (name[0] == 0) {
        bind_standard(ch, 1, ChannelMode::output);
        return;
    }
    // O_TRUNC is left out on purpose: the contents must survive until the sharing checks have
    // passed, and ftruncate empties the file after them.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail(open_error_code(errno, false), where);
    struct stat st;
    fstat(fd, &st);
    // The channels of this process are checked first, then other processes. Closing the descriptor
    // on refusal also gives back the writer lock if it had been taken.
    if (share_conflict(ch, st, true) ||
        (S_ISREG(st.st_mode) && (lock_byte(fd, F_WRLCK, writer_byte) == Lock::held_elsewhere || read_elsewhere(fd)))) {
        ::close(fd);
        fail(5, where);
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        fail(open_error_code(err, false), where);
    }
    bind(ch, fd, ChannelMode::output, false);
    ch.dev = st.st_dev;
    ch.ino = st.st_ino;
}

void open_memory(TextChannel& ch, std::string* sink) {
    untrack(ch);
    bind(ch, -1, ChannelMode::output, false);
    ch.sink = sink;
}

void open_target(TextChannel& ch, const OutputTarget& to) {
    switch (to.kind) {
    case OutputTarget::Kind::discard:
        open_discard(ch);
        break;
    case OutputTarget::Kind::memory:
        // The sink must not be null for this kind; its old text is lost even if nothing is written
        // afterwards.
        to.sink->clear();
        open_memory(ch, to.sink);
        break;
    case OutputTarget::Kind::console:
        open_standard(ch, ChannelMode::output);
        break;
    case OutputTarget::Kind::file:
        open_write(ch, to.path.c_str());
        break;
    }
}

void open_discard(TextChannel& ch) {
    untrack(ch);
    // With no descriptor and no sink, discarding() holds, so the write functions return before
    // formatting. Line ends still enter the buffer and are dropped when it is flushed.
    bind(ch, -1, ChannelMode::output, false);
}

void open_text(TextChannel& ch, const char* text, size_t n) {
    untrack(ch);
    bind(ch, -1, ChannelMode::input, false);
    ch.text = text;
    ch.text_len = n;
}

void open_read(TextChannel& ch, const char* name) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    untrack(ch);
    ch.mode = ChannelMode::closed;
    if (name[0] == 0) {
        bind_standard(ch, 0, ChannelMode::input);
        return;
    }
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno == ENOENT ? missing_code(name) : open_error_code(errno, true), where);
    struct stat st;
    fstat(fd, &st);
    // Opening a folder for reading succeeds, so it has to be refused here; a write open gets
    // EISDIR instead, with the same code 5.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(5, where);
    }
    if (share_conflict(ch, st, false)) {
        ::close(fd);
        fail(5, where);
    }
    // Held only so that writers elsewhere are refused; a writer's locks
    // never refuse it.
    if (S_ISREG(st.st_mode)) lock_byte(fd, F_RDLCK, reader_byte);
    bind(ch, fd, ChannelMode::input, false);
    ch.dev = st.st_dev;
    ch.ino = st.st_ino;
}

void close_channel(TextChannel& ch) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    if (ch.mode == ChannelMode::closed) fail(103, where);
    if (ch.mode == ChannelMode::output) flush_buffer(ch, where);
    // Standard handles stay open for later use, and memory channels have nothing to close. Closing
    // a file also releases its lock.
    if (!ch.write_through && ch.fd >= 0 && ::close(ch.fd) != 0) {
        // The channel is marked closed and leaves the set before the error is raised, so the stop
        // does not use the dead descriptor. Neither step makes a library call, so errno is still
        // that of the close.
        ch.mode = ChannelMode::closed;
        untrack(ch);
        fail(errno, where);
    }
    ch.mode = ChannelMode::closed;
    ch.pos = ch.end = 0;
    untrack(ch);
}

void write_out(TextChannel& ch) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    flush_buffer(ch, where);
}

// Blanks go in front up to width, so "abc" with width 5 gets two; longer text is written whole.
void write_text(TextChannel& ch, const char* text, int width) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    if (discarding(ch)) return;
    int n = (int)std::strlen(text);
    for (int i = n; i < width; ++i) put_bytes(ch, " ", 1, where);
    put_bytes(ch, text, n, where);
}

void write_char(TextChannel& ch, unsigned char c, int width) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    if (discarding(ch)) return;
    for (int i = 1; i < width; ++i) put_bytes(ch, " ", 1, where);
    put_bytes(ch, (const char*)&c, 1, where);
}

void write_real(TextChannel& ch, X value, int w, int d, int P) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    if (discarding(ch)) return;
    char text[fmt_max];
    int n = format_fixed(text, value, w, d, P);
    put_bytes(ch, text, n, where);
}

void write_int(TextChannel& ch, int64_t value, int w) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    if (discarding(ch)) return;
    // The formatter pads to w without knowing this size, so w must be at most 31, which leaves
    // room for the terminator.
    char text[32];
    int n = format_int(text, value, w);
    put_bytes(ch, text, n, where);
}

void end_line(TextChannel& ch) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    // There is no test for a discarding channel here, since two bytes cost little and flush_buffer
    // drops them.
    put_bytes(ch, "\r\n", 2, where);
    if (ch.write_through) flush_buffer(ch, where);
}

// Ends a write that has no line end, so that a prompt on a standard handle appears before the
// program waits for the answer. For other channels only the mode is checked.
void end_write(TextChannel& ch) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_output(ch, where);
    if (ch.write_through) flush_buffer(ch, where);
}

X read_real(TextChannel& ch) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_input(ch, where);
    int c = peek(ch, where);
    if (c < 0) fail(106, where);
    // Blanks, control characters and line ends are all skipped, so the number may stand on a later
    // line. Ctrl-Z lies in this range too and must be excluded, because it ends the input.
    while (c <= 32 && c != ctrl_z) {
        ++ch.pos;
        c = peek(ch, where);
        // Blanks followed by the end give 0, whereas input already at its end on entry raises 106.
        if (c < 0) return 0;
    }
    if (c == ctrl_z) fail(106, where);
    char tok[256];
    int n = 0;
    // The end value -1 also stops this loop. The character after the token is left unread: from
    // "12.5" and CR LF the value is 12.5, and the CR waits for skip_line.
    while (c > 32 && c != ctrl_z && n < 255) {
        tok[n++] = (char)c;
        ++ch.pos;
        c = peek(ch, where);
    }
    tok[n] = 0;
    X v;
    if (!parse_real(tok, v)) fail(106, where);
    return v;
}

int read_text(TextChannel& ch, char* out) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_input(ch, where);
    int n = 0;
    for (;;) {
        int c = peek(ch, where);
        // The line end is not consumed, so without skip_line a second call returns an empty text.
        // A line longer than 255 bytes leaves its remainder for the next read.
        if (c < 0 || c == '\r' || c == '\n' || c == ctrl_z || n == 255) break;
        out[n++] = (char)c;
        ++ch.pos;
    }
    out[n] = 0;
    return n;
}

void skip_line(TextChannel& ch) {
    uintptr_t where = (uintptr_t)__builtin_return_address(0);
    check_input(ch, where);
    for (;;) {
        int c = peek(ch, where);
        // Ctrl-Z is left in place, so later reads stop at it as well.
        if (c < 0 || c == ctrl_z) return;
        ++ch.pos;
        if (c == '\n') return;
        if (c == '\r') {
            // CR LF, a lone CR and a lone LF each end one line. Looking through peek also finds
            // the LF when the CR was the last byte in the buffer.
            if (peek(ch, where) == '\n') ++ch.pos;
            return;
        }
    }
}

void flush_all_on_stop(ChannelSet& set, TextChannel* first, bool files_only) {
    // Room for the 32 entries of a set plus first, which need not be in it.
    TextChannel* order[33];
    int n = 0;
    if (first) order[n++] = first;
    // First is passed over here, as it already leads the order.
    for (int i = 0; i < set.n_open; ++i)
        if (set.open[i] != first) order[n++] = set.open[i];
    for (int i = 0; i < n; ++i) {
        TextChannel& ch = *order[i];
        // Channels skipped by files_only keep their pos, so a later call can still write their
        // text.
        if (ch.mode != ChannelMode::output || ch.pos == 0 || (files_only && ch.write_through)) continue;
        if (ch.fd < 0) {
            if (ch.sink) ch.sink->append((const char*)ch.buf, (size_t)ch.pos);
            ch.pos = 0;
            continue;
        }
        int done = 0;
        while (done < ch.pos) {
            ssize_t k = write(ch.fd, ch.buf + done, (size_t)(ch.pos - done));
            // Written out here and not through flush_buffer, which would raise a new error in the
            // middle of the stop. Any failure, even an interrupted call, gives up on this channel
            // and goes on to the next.
            if (k <= 0) break;
            done += (int)k;
        }
        ch.pos = 0;
    }
}

void flush_standard_channels(ChannelSet& set) {
    for (int i = 0; i < set.n_open; ++i) {
        TextChannel& ch = *set.open[i];
        // Unlike the stop, this raises an error when a write fails, with 0 as the address since no
        // caller's is taken. Named files are passed over; close_channel writes out their remaining
        // text.
        if (ch.write_through && ch.mode == ChannelMode::output) flush_buffer(ch, 0);
    }
}

} // namespace ascent::core
