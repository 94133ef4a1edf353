// Session, fly and fly_many: flights of the library with the GIL let go,
// a profile file flown through the descriptor the package checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "binding.h"

namespace ascent_py {

namespace {

// The package hands over a float or a str it has checked.
ascent::Number number_of(py::handle h) {
    if (py::isinstance<py::str>(h)) return ascent::Number(h.cast<std::string>());
    return ascent::Number(h.cast<double>());
}

[[noreturn]] void raise_os_error(int error) {
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

// A profile file is flown through a descriptor the package opened and
// checked (a regular file of sensible length), by the name Linux gives
// every open descriptor: the flight then reads the very file checked,
// whatever its path names by the time the flight opens it. Something put
// in its place in between, a named pipe or /dev/zero, would be read for
// ever.
std::string descriptor_name(int fd) {
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat by_name, by_fd;
    if (fstat(fd, &by_fd) != 0) raise_os_error(errno);
    if (stat(name.c_str(), &by_name) != 0 || by_name.st_dev != by_fd.st_dev || by_name.st_ino != by_fd.st_ino) {
        PyErr_SetString(PyExc_OSError, "profile: a profile file is flown through /proc/self/fd, which is not "
                                       "there; give the profile as records instead");
        throw py::error_already_set();
    }
    return name;
}

// None, the descriptor of a checked profile file, or a list of (t, F)
// pairs of floats.
ascent::Profile profile_of(py::handle h) {
    if (h.is_none()) return ascent::Profile::shipped();
    if (py::isinstance<py::int_>(h)) return ascent::Profile::file(descriptor_name(h.cast<int>()));
    std::vector<ascent::ThrustRecord> records;
    for (py::handle record : h) {
        const auto pair = record.cast<std::pair<double, double>>();
        records.push_back({pair.first, pair.second});
    }
    return ascent::Profile::records(std::move(records));
}

// What reading text as an answer gives: (the value stored, 0), or None
// and the code of the stop it raises, or -1 without any number in it.
py::tuple read_number(const std::string& text) {
    ascent::Reading r;
    try {
        r = ascent::read_number(text);
    } catch (const std::invalid_argument&) {
        return py::make_tuple(py::none(), -1);
    }
    if (r.stop) return py::make_tuple(py::none(), r.stop->code);
    return py::make_tuple(r.value, 0);
}

// Flights that keep only what the summary needs: the report and the files
// go nowhere (still as a report file would have them, so that the summary
// holds the extremes a report file's does). The telemetry lines are kept,
// as numbers, only where the printed maxima are wanted.
ascent::SessionOptions summary_only(ascent::Profile profile, bool maxima) {
    ascent::SessionOptions o;
    o.profile = std::move(profile);
    o.report = ascent::ReportTo::none;
    o.files = ascent::FilesTo::none;
    o.telemetry = maxima;
    return o;
}

// A descriptor, closed with its owner.
struct Descriptor {
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(Descriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// One session, flown by one thread at a time.
struct PySession {
    PySession(ascent::SessionOptions o, Descriptor fd, Keep k)
        : keep(k), profile(std::move(fd)), session(std::move(o)) {}
    std::mutex busy;
    const Keep keep;
    // For a profile file: the session's own descriptor, by whose name its
    // flights read the profile (see descriptor_name). Every flight points
    // it at the file the package has just opened and checked, so that a
    // session reads its file anew at each flight as the program does.
    Descriptor profile;
    ascent::Session session;
};

// Runs f on the session once no other thread flies it, without holding
// the GIL meanwhile; f returns C++ values, converted after.
template <class F> auto locked(PySession& s, F f) {
    py::gil_scoped_release free;
    std::lock_guard<std::mutex> lock(s.busy);
    return f(s.session);
}

// keep_summary_only: a session whose report and files go nowhere, its
// flights keeping what a summary-only flight keeps.
std::unique_ptr<PySession> new_session(py::object profile, bool keep_summary_only, const ascent::Vehicle& vehicle) {
    const bool file = py::isinstance<py::int_>(profile);
    Descriptor own(file ? fcntl(profile.cast<int>(), F_DUPFD_CLOEXEC, 0) : -1);
    if (file && own.fd < 0) raise_os_error(errno);
    ascent::Profile p = file ? ascent::Profile::file(descriptor_name(own.fd)) : profile_of(profile);
    ascent::SessionOptions o;
    if (keep_summary_only)
        o = summary_only(std::move(p), true);
    else
        o.profile = std::move(p);
    o.vehicle = vehicle;
    return std::make_unique<PySession>(std::move(o), std::move(own), keep_summary_only ? Keep::summary : Keep::all);
}

// profile: the descriptor of the session's profile file, opened and
// checked for this flight, or None for a profile in memory.
Flight session_fly(PySession& s, py::object turn_time, py::object maxa, py::object profile) {
    const ascent::Number t = number_of(turn_time), a = number_of(maxa);
    const int checked = profile.is_none() ? -1 : profile.cast<int>();
    int error = 0;
    ascent::FlightResult r = locked(s, [&](ascent::Session& x) {
        // Only now, with no flight of the session under way.
        if (checked >= 0 && dup3(checked, s.profile.fd, O_CLOEXEC) < 0) {
            error = errno;
            return ascent::FlightResult{};
        }
        return x.fly(t, a);
    });
    if (error) raise_os_error(error);
    return flight_of(r, s.keep, false);
}

void session_close(PySession& s) {
    locked(s, [](ascent::Session& x) { x.close(); });
}

Flight fly(py::object turn_time, py::object maxa, py::object profile, bool keep_summary_only,
           const ascent::Vehicle& vehicle) {
    const ascent::Number t = number_of(turn_time), a = number_of(maxa);
    ascent::Profile p = profile_of(profile);
    if (keep_summary_only) {
        // The telemetry buffer, reused by the thread's next summary-only
        // flight.
        thread_local ascent::FlightResult r;
        {
            py::gil_scoped_release free;
            ascent::SessionOptions o = summary_only(std::move(p), true);
            o.vehicle = vehicle;
            ascent::fly(t, a, o, r);
        }
        return flight_of(r, Keep::summary, false);
    }
    ascent::FlightResult r;
    {
        py::gil_scoped_release free;
        r = ascent::fly(t, a, p, vehicle);
    }
    return flight_of(r, Keep::all, true);
}

// plans: (turn time, maxa, profile, vehicle) each, checked by the package;
// flights of the same profile and vehicle objects share one copy of them.
FlightTable fly_many(const py::list& plans, int threads) {
    std::vector<ascent::Plan> flights;
    std::vector<std::unique_ptr<ascent::Profile>> profiles;
    std::map<PyObject*, const ascent::Profile*> seen;
    flights.reserve(plans.size());
    for (py::handle plan : plans) {
        const py::tuple p = plan.cast<py::tuple>();
        const py::object profile = p[2], vehicle = p[3];
        auto [at, fresh] = seen.try_emplace(profile.ptr(), nullptr);
        if (fresh && !profile.is_none()) {
            profiles.push_back(std::make_unique<ascent::Profile>(profile_of(profile)));
            at->second = profiles.back().get();
        }
        // The vehicle is the package's object, which the list keeps.
        const ascent::Vehicle* v = vehicle.is_none() ? nullptr : &vehicle.cast<const ascent::Vehicle&>();
        flights.push_back({number_of(p[0]), number_of(p[1]), at->second, v});
    }
    // The batch flies on threads of its own while this one, the caller's,
    // looks for a signal every tenth of a second: Python runs its handlers
    // (KeyboardInterrupt for Ctrl-C) only when asked, in the main thread.
    std::optional<py::error_already_set> signalled;
    ascent::BatchOptions options;
    options.threads = threads;
    options.poll_ms = 100;
    options.stop = [&] {
        py::gil_scoped_acquire python;
        if (PyErr_CheckSignals() == 0) return false;
        signalled.emplace();
        return true;
    };
    FlightTable table;
    {
        py::gil_scoped_release free;
        table.rows = ascent::fly_many(flights, options);
    }
    if (signalled) {
        signalled->value().attr("table") = py::cast(std::move(table));
        throw *signalled;
    }
    return table;
}

} // namespace

void bind_session(py::module_& m) {
    py::class_<PySession>(m, "Session")
        .def(py::init(&new_session), py::arg("profile"), py::arg("summary_only"), py::arg("vehicle"))
        .def("fly", &session_fly, py::arg("turn_time"), py::arg("maxa"), py::arg("profile"))
        .def("close", &session_close)
        .def("is_open", [](PySession& s) { return locked(s, [](ascent::Session& x) { return x.is_open(); }); })
        .def("stop", [](PySession& s) { return locked(s, [](ascent::Session& x) { return x.stop(); }); })
        .def("report", [](PySession& s) { return py::bytes(locked(s, [](ascent::Session& x) { return x.report(); })); })
        .def("files", [](PySession& s) { return files_of(locked(s, [](ascent::Session& x) { return x.files(); })); });
    m.def("fly", &fly, py::arg("turn_time"), py::arg("maxa"), py::arg("profile"), py::arg("summary_only"),
          py::arg("vehicle"));
    m.def("fly_many", &fly_many, py::arg("plans"), py::arg("threads"));
    m.def("read_number", &read_number, py::arg("text"));
}

} // namespace ascent_py
