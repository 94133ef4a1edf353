// Runs the built program end to end, the way a user or a script would:
// fixed bytes on standard input, a fresh working folder, and every byte of
// standard output and standard error captured. Header-only, so that any
// test file can include it without a build change.
//
//   e2e::RunOptions opt;
//   opt.input = "report.txt\r\n5\r\n-1\r\n";
//   opt.files["s1.dat"] = "0 0\r\n1 100\r\n";                // written before the run
//   opt.copies["s1.dat"] = e2e::source_path("data/s1.dat");  // or copied in
//   e2e::RunResult r = e2e::run_program(opt);
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_EQ(r.file("report.txt"), expected);
//
// The working folder lives as long as the RunResult, so the files the run
// left can be inspected; it is removed with it. Nothing goes through a
// shell: the program is started with fork and execv, with the environment
// of the test process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// Path of the built program (the ASCENT_EXE compile definition).
inline std::string program_path() { return ASCENT_EXE; }

// A path under the source tree, e.g. source_path("data/s1.dat").
inline std::filesystem::path source_path(const std::string& relative) {
    return std::filesystem::path(ASCENT_SOURCE_DIR) / relative;
}

// Reads a whole file as bytes; nothing if it cannot be opened.
inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunOptions {
    // Bytes fed to standard input through a pipe, which is closed after
    // them, so the program then meets the end of its input.
    std::string input;
    // Files written into the working folder before the run: relative path
    // -> exact content. Subfolders on the way are created.
    std::map<std::string, std::string> files;
    // Files copied into the working folder: relative path -> source file.
    std::map<std::string, std::filesystem::path> copies;
    // Empty subfolders to create in the working folder.
    std::vector<std::string> folders;
    // Standard output is a regular file (kept outside the working folder)
    // instead of a pipe; RunResult::out holds its content either way.
    bool stdout_to_file = false;
    // The program is killed after this many seconds (RunResult::timed_out).
    int timeout_seconds = 300;
    // Program to run; empty means program_path().
    std::string exe;
};

class RunResult {
public:
    std::string out;     // every byte written to standard output
    std::string err;     // every byte written to standard error
    int exit_code = -1;  // the process exit code; -1 if a signal ended it
    int term_signal = 0; // the signal that ended it, or 0
    bool timed_out = false;

    RunResult() = default;
    RunResult(RunResult&& o) noexcept { *this = std::move(o); }
    RunResult& operator=(RunResult&& o) noexcept {
        if (this != &o) {
            remove_root();
            out = std::move(o.out);
            err = std::move(o.err);
            exit_code = o.exit_code;
            term_signal = o.term_signal;
            timed_out = o.timed_out;
            root_ = std::move(o.root_);
            dir_ = std::move(o.dir_);
            o.root_.clear();
            o.dir_.clear();
        }
        return *this;
    }
    RunResult(const RunResult&) = delete;
    RunResult& operator=(const RunResult&) = delete;
    ~RunResult() { remove_root(); }

    // The working folder the program ran in.
    const std::filesystem::path& dir() const { return dir_; }

    // Whether the run left a regular file at this relative path.
    bool has_file(const std::string& relative) const {
        std::error_code ec;
        return std::filesystem::is_regular_file(dir_ / relative, ec);
    }

    // Content of a file the run left, or nothing if there is none.
    std::optional<std::string> try_file(const std::string& relative) const {
        if (!has_file(relative)) return std::nullopt;
        return read_bytes(dir_ / relative);
    }

    // Content of a file the run left; a missing file fails the current
    // test and gives "".
    std::string file(const std::string& relative) const {
        auto s = try_file(relative);
        if (!s) {
            ADD_FAILURE() << "the run left no file " << relative;
            return {};
        }
        return *s;
    }

    // Relative paths of every regular file in the working folder, sorted,
    // those in subfolders included ("sub/report.txt").
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) names.push_back(std::filesystem::relative(it->path(), dir_).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    friend RunResult run_program(const RunOptions&);
    void remove_root() {
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }
    std::filesystem::path root_; // holds dir_ and the captured standard output
    std::filesystem::path dir_;
};

namespace detail {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

inline double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

} // namespace detail

// Runs the program once. Throws std::runtime_error only when the run
// cannot be set up (no temporary folder, fork failure).
inline RunResult run_program(const RunOptions& options) {
    namespace fs = std::filesystem;
    RunResult r;
    std::string tmpl = (fs::temp_directory_path() / "ascent-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    r.root_ = tmpl;
    r.dir_ = r.root_ / "work";
    fs::create_directory(r.dir_);
    for (const auto& f : options.folders) fs::create_directories(r.dir_ / f);
    for (const auto& [name, bytes] : options.files) detail::write_file(r.dir_ / name, bytes);
    for (const auto& [name, src] : options.copies) {
        fs::create_directories((r.dir_ / name).parent_path());
        fs::copy_file(src, r.dir_ / name, fs::copy_options::overwrite_existing);
    }

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    const std::string exe = options.exe.empty() ? program_path() : options.exe;
    const std::string dir = r.dir_.string();
    const std::string out_path = (r.root_ / "stdout").string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};

    int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int out_fd = -1;
    if (options.stdout_to_file) {
        out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd < 0) throw std::runtime_error("cannot create the standard-output file");
    } else if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // An ignored SIGPIPE would survive exec; the program starts clean.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(in_pipe[0], 0);
        dup2(options.stdout_to_file ? out_fd : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execv(exe.c_str(), argv);
        _exit(127);
    }

    close(in_pipe[0]);
    close(err_pipe[1]);
    if (options.stdout_to_file)
        close(out_fd);
    else
        close(out_pipe[1]);

    // Feed the input and drain both outputs together, so that neither side
    // can block the other on a full pipe. A program that stops early closes
    // its input; the rest of the input is then dropped (EPIPE), without a
    // signal to this process.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    int in_w = in_pipe[1], out_r = options.stdout_to_file ? -1 : out_pipe[0], err_r = err_pipe[0];
    size_t fed = 0;
    if (options.input.empty()) {
        close(in_w);
        in_w = -1;
    } else {
        fcntl(in_w, F_SETFL, fcntl(in_w, F_GETFL) | O_NONBLOCK);
    }
    const double deadline = detail::now_seconds() + options.timeout_seconds;
    char buf[65536];
    while (in_w >= 0 || out_r >= 0 || err_r >= 0) {
        pollfd p[3];
        int n = 0, i_in = -1, i_out = -1, i_err = -1;
        if (in_w >= 0) p[i_in = n++] = {in_w, POLLOUT, 0};
        if (out_r >= 0) p[i_out = n++] = {out_r, POLLIN, 0};
        if (err_r >= 0) p[i_err = n++] = {err_r, POLLIN, 0};
        double left = deadline - detail::now_seconds();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int k = poll(p, (nfds_t)n, (int)(left * 1000) + 1);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) break;
        if (i_in >= 0 && p[i_in].revents) {
            ssize_t w = write(in_w, options.input.data() + fed, options.input.size() - fed);
            if (w > 0) fed += (size_t)w;
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == options.input.size()) {
                close(in_w);
                in_w = -1;
            }
        }
        auto drain = [&](int i, int& fd, std::string& sink) {
            if (i < 0 || !p[i].revents) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, (size_t)got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fd);
                fd = -1;
            }
        };
        drain(i_out, out_r, r.out);
        drain(i_err, err_r, r.err);
    }
    for (int fd : {in_w, out_r, err_r})
        if (fd >= 0) close(fd);
    sigaction(SIGPIPE, &old, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.term_signal = WTERMSIG(status);
    }
    if (options.stdout_to_file) r.out = read_bytes(out_path).value_or("");
    return r;
}

// Shorthand: only standard input, nothing else in the folder.
inline RunResult run_program(const std::string& input) {
    RunOptions o;
    o.input = input;
    return run_program(o);
}

} // namespace e2e
