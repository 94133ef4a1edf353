// The engine of the Python package `ascent`: flights of the library, run
// with the GIL let go, handed over as plain Python objects from which
// ascent/__init__.py builds its classes (a stop as the library's own Stop),
// with the names of a flight's values from the flight core's one table.
// Telemetry columns go out through the buffer protocol, so that reading
// them needs no third-party package and numpy views them without a copy.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "ascent/ascent.h"
#include "atmosphere/atmosphere.h"
#include "io/number_format.h"
#include "mission/result_schema.h"
#include "mission/vehicle.h"
#include "shipped_profile.h"

namespace py = pybind11;
namespace schema = ascent::core::schema;

namespace {

// A read-only column of values that Python code views as a memoryview.
template <class T> struct Column {
    std::unique_ptr<T[]> values;
    size_t n = 0;
};

template <class T> void bind_column(py::module_& m, const char* name) {
    py::class_<Column<T>>(m, name, py::buffer_protocol())
        .def_buffer([](Column<T>& c) {
            // An empty column still needs an address to point at.
            static T none{};
            return py::buffer_info(c.n ? c.values.get() : &none, sizeof(T), py::format_descriptor<T>::format(), 1,
                                   {(py::ssize_t)c.n}, {(py::ssize_t)sizeof(T)}, true);
        })
        .def("__len__", [](const Column<T>& c) { return c.n; });
}

const char* outcome_name(ascent::Outcome o) {
    switch (o) {
    case ascent::Outcome::completed:
        return "completed";
    case ascent::Outcome::refused:
        return "refused";
    case ascent::Outcome::ended:
        return "ended";
    case ascent::Outcome::stopped:
        return "stopped";
    }
    return "stopped";
}

py::object stop_of(const std::optional<ascent::Stop>& s) { return s ? py::cast(*s) : py::none(); }

// A value of the last telemetry line, None without one.
template <class T> py::object of_last_line(const ascent::Stop& s, const T& value) {
    return s.has_last_line ? py::cast(value) : py::none();
}

void bind_stop(py::module_& m) {
    using ascent::Stop;
    py::class_<Stop>(m, "Stop", R"(A run-time error that stopped a flight (and ended its session).

    Attributes:
        code: the run-time error, as "Runtime error N": 207 invalid
            operation, 200 division by zero, 205 overflow, 106 a number the
            program could not read, ...
        time_s: time of the last telemetry line written before the stop [s],
            None when no line was written.
        altitude_m: altitude of that line [m], None when no line was written.
        time_text, altitude_text: the two as that line prints them ("473.00",
            "-8212"), None when no line was written.
        message: the text the console program writes on standard error.
    )")
        .def_readonly("code", &Stop::code)
        .def_property_readonly("time_s", [](const Stop& s) { return of_last_line(s, s.time_s); })
        .def_property_readonly("altitude_m", [](const Stop& s) { return of_last_line(s, s.altitude_m); })
        .def_property_readonly("time_text", [](const Stop& s) { return of_last_line(s, s.time_text); })
        .def_property_readonly("altitude_text", [](const Stop& s) { return of_last_line(s, s.altitude_text); })
        .def_property_readonly("message", [](const Stop& s) { return ascent::stop_message(s); })
        .def("__repr__",
             [](const Stop& s) {
                 return "Stop(code=" + std::to_string(s.code) +
                        ", time_s=" + py::repr(of_last_line(s, s.time_s)).cast<std::string>() +
                        ", altitude_m=" + py::repr(of_last_line(s, s.altitude_m)).cast<std::string>() + ")";
             })
        // Pickled whole, so that a flight's stop crosses to another process.
        .def(py::pickle(
            [](const Stop& s) {
                return py::make_tuple(s.code, (unsigned long long)s.where, s.has_last_line, s.time_s, s.altitude_m,
                                      s.time_text, s.altitude_text);
            },
            [](const py::tuple& t) {
                Stop s;
                s.code = t[0].cast<int>();
                s.where = (uintptr_t)t[1].cast<unsigned long long>();
                s.has_last_line = t[2].cast<bool>();
                s.time_s = t[3].cast<double>();
                s.altitude_m = t[4].cast<double>();
                s.time_text = t[5].cast<std::string>();
                s.altitude_text = t[6].cast<std::string>();
                return s;
            }));
}

py::dict files_of(const std::map<std::string, std::string>& files) {
    py::dict d;
    for (const auto& [name, bytes] : files) d[py::str(name)] = py::bytes(bytes);
    return d;
}

py::dict telemetry_of(const std::vector<ascent::TelemetryRow>& rows) {
    py::dict d;
    const size_t n = rows.size();
    for (const schema::TelemetryField& f : schema::telemetry_fields) {
        Column<double> c{std::make_unique<double[]>(n), n};
        for (size_t i = 0; i < n; ++i) c.values[i] = rows[i].*f.member;
        d[f.name] = py::cast(std::move(c));
    }
    Column<bool> replaced{std::make_unique<bool[]>(n), n};
    for (size_t i = 0; i < n; ++i) replaced.values[i] = rows[i].replaced;
    d["replaced"] = py::cast(std::move(replaced));
    return d;
}

// The largest value of one telemetry column as the report prints it (Fw.1,
// without the blanks), or "" without a line. A reader of the report takes
// the largest printed value; only lines within two printed steps of the
// largest double can print it, so only those are formatted.
std::string printed_peak(const std::vector<ascent::TelemetryRow>& rows, double ascent::TelemetryRow::*column) {
    const schema::Notation& notation = schema::field(column).notation;
    double top = -INFINITY;
    for (const ascent::TelemetryRow& row : rows)
        if (std::isgreater(row.*column, top)) top = row.*column;
    std::string best;
    double best_value = -INFINITY;
    for (const ascent::TelemetryRow& row : rows) {
        const double v = row.*column;
        if (!std::isgreaterequal(v, top - 0.2)) continue;
        char text[ascent::core::fmt_max];
        const int n = schema::format(text, v, notation);
        const double printed = std::strtod(text, nullptr);
        if (best.empty() || printed > best_value) {
            best_value = printed;
            best.assign(text, (size_t)n);
            best.erase(0, best.find_first_not_of(' '));
        }
    }
    return best;
}

py::dict printed_maxima(const std::vector<ascent::TelemetryRow>& rows) {
    py::dict d;
    if (rows.empty()) return d;
    for (const schema::PeakField& p : schema::peak_fields)
        d[schema::field(p.summary).name] = printed_peak(rows, p.column);
    return d;
}

py::dict result_of(const ascent::FlightResult& r, bool with_files) {
    py::dict d;
    d["outcome"] = outcome_name(r.outcome);
    d["turn_time_s"] = r.turn_time_s;
    d["maxa_deg"] = r.maxa_deg;
    d["stop"] = stop_of(r.stop);
    if (r.summary) {
        py::dict values, printed, budget;
        for (const schema::SummaryField& f : schema::summary_fields) {
            values[f.name] = ((*r.summary).*f.member).value;
            printed[f.name] = ((*r.summary).*f.member).text;
        }
        for (const schema::BudgetField& f : schema::budget_fields) budget[f.name] = r.summary->budget.*f.member;
        d["summary"] = values;
        d["printed"] = printed;
        d["budget"] = budget;
    } else {
        d["summary"] = py::none();
        d["printed"] = py::none();
        d["budget"] = py::none();
    }
    d["printed_maxima"] = printed_maxima(r.telemetry);
    d["telemetry"] = telemetry_of(r.telemetry);
    py::list events;
    for (const ascent::Event& e : r.events) events.append(py::make_tuple(e.time_s, e.name, e.row));
    d["events"] = events;
    if (with_files) {
        d["report"] = py::bytes(r.report);
        d["files"] = files_of(r.files);
    } else {
        d["report"] = py::none();
        d["files"] = py::none();
    }
    return d;
}

// The package hands over a float or a str it has checked.
ascent::Number number_of(py::handle h) {
    if (py::isinstance<py::str>(h)) return ascent::Number(h.cast<std::string>());
    return ascent::Number(h.cast<double>());
}

ascent::Profile shipped_profile() {
    return ascent::Profile::records(
        std::vector<ascent::ThrustRecord>(std::begin(shipped_profile_records), std::end(shipped_profile_records)));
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
    if (h.is_none()) return shipped_profile();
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
    PySession(ascent::SessionOptions o, Descriptor fd) : profile(std::move(fd)), session(std::move(o)) {}
    std::mutex busy;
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

std::unique_ptr<PySession> new_session(py::object profile) {
    ascent::SessionOptions o;
    if (!py::isinstance<py::int_>(profile)) {
        o.profile = profile_of(profile);
        return std::make_unique<PySession>(std::move(o), Descriptor());
    }
    Descriptor own(fcntl(profile.cast<int>(), F_DUPFD_CLOEXEC, 0));
    if (own.fd < 0) raise_os_error(errno);
    o.profile = ascent::Profile::file(descriptor_name(own.fd));
    return std::make_unique<PySession>(std::move(o), std::move(own));
}

// profile: the descriptor of the session's profile file, opened and
// checked for this flight, or None for a profile in memory.
py::dict session_fly(PySession& s, py::object turn_time, py::object maxa, py::object profile) {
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
    return result_of(r, false);
}

void session_close(PySession& s) {
    locked(s, [](ascent::Session& x) { x.close(); });
}

py::dict fly(py::object turn_time, py::object maxa, py::object profile) {
    const ascent::Number t = number_of(turn_time), a = number_of(maxa);
    const ascent::Profile p = profile_of(profile);
    ascent::FlightResult r;
    {
        py::gil_scoped_release free;
        r = ascent::fly(t, a, p);
    }
    return result_of(r, true);
}

} // namespace

PYBIND11_MODULE(_ascent, m) {
    m.doc() = "The flight engine of the ascent package; use the package, not this module.";
    bind_column<double>(m, "Numbers");
    bind_column<bool>(m, "Flags");
    bind_stop(m);
    // The package's own class: named, and pickled, as ascent.Stop.
    m.attr("Stop").attr("__module__") = "ascent";
    py::class_<PySession>(m, "Session")
        .def(py::init(&new_session))
        .def("fly", &session_fly)
        .def("close", &session_close)
        .def("is_open", [](PySession& s) { return locked(s, [](ascent::Session& x) { return x.is_open(); }); })
        .def("stop", [](PySession& s) { return stop_of(locked(s, [](ascent::Session& x) { return x.stop(); })); })
        .def("report", [](PySession& s) { return py::bytes(locked(s, [](ascent::Session& x) { return x.report(); })); })
        .def("files", [](PySession& s) { return files_of(locked(s, [](ascent::Session& x) { return x.files(); })); });
    m.def("fly", &fly);
    m.def("read_number", &read_number);
    m.def("shipped_profile", [] {
        py::list records;
        for (const ascent::ThrustRecord& r : shipped_profile_records) records.append(py::make_tuple(r.t_s, r.F_N));
        return records;
    });
    m.def("build_id", [] { return std::string(ascent::build_id()); });
    m.attr("version") = ASCENT_VERSION;
    // The names, units and descriptions of the result's values, from their
    // one table in the flight core, for the package's attributes.
    py::list summary_fields, telemetry_fields;
    for (const schema::SummaryField& f : schema::summary_fields)
        summary_fields.append(py::make_tuple(f.name, f.unit, f.doc));
    for (const schema::TelemetryField& f : schema::telemetry_fields)
        telemetry_fields.append(py::make_tuple(f.name, f.unit, f.doc));
    m.attr("summary_fields") = py::tuple(summary_fields);
    m.attr("telemetry_fields") = py::tuple(telemetry_fields);
    // The vehicle's constants that the Python tools need too, from their
    // one home in the flight core.
    m.attr("t_separation_s") = (double)ascent::core::t_separation;
    m.attr("g_launch_m_s2") = ascent::core::gL;
}
