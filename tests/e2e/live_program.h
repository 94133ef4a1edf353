// Runs the built program while the test looks on: answers are sent when the
// test chooses, standard output is read as it comes, several runs may share
// one working folder, and a run can start with a standard handle closed or
// under a file-size limit. For a run from start to end with fixed input,
// run_program.h is simpler.
//
//   e2e::LiveOptions opt;
//   opt.dir = folder;
//   e2e::LiveProgram p(opt);
//   p.send("report.txt\n4\n");
//   ASSERT_TRUE(p.wait_for_output("Maximum angle of attack (degrees)? "));
//   ... another run in the same folder ...
//   p.send("30\n-1\n");
//   p.finish();
//   EXPECT_EQ(p.exit_code, 0);
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "e2e/run_program.h"

namespace e2e {

// A fresh folder under the temporary directory, removed with everything in
// it when the object goes.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ascent-live-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const { detail::write_file(path_ / name, bytes); }
    std::string read(const std::string& name) const { return read_bytes(path_ / name).value_or("<missing>"); }

private:
    std::filesystem::path path_;
};

struct LiveOptions {
    std::filesystem::path dir; // working folder; must exist
    // Handles the program starts with closed, as after 2>&- in a shell.
    bool close_stdin = false, close_stdout = false, close_stderr = false;
    // The file-size limit of the run in bytes (ulimit -f), or none.
    long long file_size_limit = -1;
    // Capacity of the standard-output pipe (at least a page), or the
    // system's default: with a small one, a program whose output is not
    // read stops in its next write.
    int stdout_pipe_size = 0;
};

class LiveProgram {
public:
    std::string out, err;
    int exit_code = -1;  // after finish; -1 if a signal ended the run
    int term_signal = 0; // the signal that ended it, or 0
    pid_t pid = -1;

    explicit LiveProgram(const LiveOptions& o) {
        const std::string exe = program_path();
        const std::string dir = o.dir.string();
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        int in_pipe[2], out_pipe[2], err_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (o.stdout_pipe_size > 0) fcntl(out_pipe[1], F_SETPIPE_SZ, o.stdout_pipe_size);
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            if (chdir(dir.c_str()) != 0) _exit(126);
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            if (o.close_stdin) close(0);
            if (o.close_stdout) close(1);
            if (o.close_stderr) close(2);
            if (o.file_size_limit >= 0) {
                rlimit lim{(rlim_t)o.file_size_limit, (rlim_t)o.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            execv(exe.c_str(), argv);
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        err_ = err_pipe[0];
    }

    LiveProgram(const LiveProgram&) = delete;
    LiveProgram& operator=(const LiveProgram&) = delete;

    ~LiveProgram() {
        if (pid > 0 && !finished_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }

    // Writes answers to standard input. A program that has stopped reading
    // drops them (EPIPE), without a signal to the test.
    void send(const std::string& bytes) {
        if (in_ < 0) return;
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
        for (size_t done = 0; done < bytes.size();) {
            ssize_t k = write(in_, bytes.data() + done, bytes.size() - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            done += (size_t)k;
        }
        sigaction(SIGPIPE, &old, nullptr);
    }

    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Reads standard output (and error) until standard output ends with
    // the text; false if the output ended or the time ran out first.
    bool wait_for_output(const std::string& tail, int timeout_seconds = 60) {
        const double deadline = detail::now_seconds() + timeout_seconds;
        while (!ends_with(out, tail)) {
            if (out_ < 0 && err_ < 0) return false;
            const double left = deadline - detail::now_seconds();
            if (left <= 0 || !pump((int)(left * 1000) + 1)) return false;
        }
        return true;
    }

    // Whether the program has a file of this name in its folder open right
    // now; waits up to the given time for it to become so.
    bool wait_until_open(const std::string& name, int timeout_seconds = 60) const {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        const double deadline = detail::now_seconds() + timeout_seconds;
        do {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
                std::error_code ec2;
                if (std::filesystem::read_symlink(e.path(), ec2).filename() == name) return true;
            }
            timespec ts{0, 5000000};
            nanosleep(&ts, nullptr);
        } while (detail::now_seconds() < deadline);
        return false;
    }

    // Closes standard input, reads both outputs to their end and waits for
    // the program to end. The program is killed after the time.
    void finish(int timeout_seconds = 300) {
        close_input();
        const double deadline = detail::now_seconds() + timeout_seconds;
        while (out_ >= 0 || err_ >= 0) {
            const double left = deadline - detail::now_seconds();
            if (left <= 0) {
                ADD_FAILURE() << "the program did not end in time";
                kill(pid, SIGKILL);
                break;
            }
            pump((int)(left * 1000) + 1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        finished_ = true;
        if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) term_signal = WTERMSIG(status);
    }

private:
    int in_ = -1, out_ = -1, err_ = -1;
    bool finished_ = false;

    static bool ends_with(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    // One poll of both outputs; false when it timed out or failed.
    bool pump(int timeout_ms) {
        pollfd p[2];
        int n = 0, i_out = -1, i_err = -1;
        if (out_ >= 0) p[i_out = n++] = {out_, POLLIN, 0};
        if (err_ >= 0) p[i_err = n++] = {err_, POLLIN, 0};
        int k = poll(p, (nfds_t)n, timeout_ms);
        if (k < 0 && errno == EINTR) return true;
        if (k <= 0) return false;
        char buf[65536];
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
        drain(i_out, out_, out);
        drain(i_err, err_, err);
        return true;
    }
};

} // namespace e2e
