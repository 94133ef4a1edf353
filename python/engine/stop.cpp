// Stop and NoOrbit: how a flight ended short of its summary.
#include "binding.h"

namespace ascent_py {

// Binds the two records of a flight that gave no summary, Stop for a run-time error and NoOrbit
// for the step bound, and holds two helpers that the other bindings share. The numbers and texts
// come straight from the C++ members, while the readable one-line texts are made by functions of
// the Python module ascent.notebook, called through drawn_by. That module is looked up at each
// call, so loading the engine does not need it.
py::object drawn_by(const char* function, const py::object& what) {
    return py::module_::import("ascent.notebook").attr(function)(what);
}

// A value of the last telemetry line, None without one.
namespace {

// The test is on has_last_line and not on the value, because a time or altitude of 0 can be a real
// one.
template <class T> std::optional<T> of_last_line(const ascent::Stop& s, const T& value) {
    return s.has_last_line ? std::optional<T>(value) : std::nullopt;
}

} // namespace

// Python's own repr gives the shortest digits that read back as the same double: 0.5 becomes
// "0.5", where std::to_string would give "0.500000". Infinity comes out as "inf".
std::string float_repr(double x) { return py::repr(py::float_(x)).cast<std::string>(); }

// The four properties of the last line go through of_last_line, so Python gets None and not a
// leftover member value when no line was written. The code and the message do not depend on a
// line.
void bind_stop(py::module_& m) {
    using ascent::Stop;
    package_class<Stop>(m, "Stop", R"(A run-time error that stopped a flight (and ended its session).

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
        .def_property_readonly(
            "text", [](const py::object& s) { return drawn_by("stop_text", s).cast<std::string>(); },
            "The message as one readable line, without its line ends.")
        .def(
            "_repr_html_",
            [](const py::object& s) {
                // Escaped because the result is put into a page as HTML: a "<" or "&" in the text
                // would otherwise be taken as markup.
                return py::module_::import("html").attr("escape")(drawn_by("stop_text", s)).cast<std::string>();
            },
            "The message as one line of HTML, for a notebook.")
        .def("__repr__",
             [](const Stop& s) {
                 // Time and altitude are converted through Python, so that an empty optional
                 // prints as "None" and a number as Python writes it.
                 return "Stop(code=" + std::to_string(s.code) +
                        ", time_s=" + py::repr(py::cast(of_last_line(s, s.time_s))).cast<std::string>() +
                        ", altitude_m=" + py::repr(py::cast(of_last_line(s, s.altitude_m))).cast<std::string>() + ")";
             })
        // Pickled whole, so that a flight's stop crosses to another process.
        .def(py::pickle(
            [](const Stop& s) {
                // The raw members are stored together with has_last_line, not the optional views,
                // so that the loaded Stop equals the one pickled. The address goes as an unsigned
                // long long, a plain integer to Python.
                return py::make_tuple(s.code, (unsigned long long)s.where, s.has_last_line, s.time_s, s.altitude_m,
                                      s.time_text, s.altitude_text);
            },
            [](const py::tuple& t) {
                // Read in the order the tuple above was made; the two lists have to change
                // together. All seven items are needed, and a shorter tuple raises at the missing
                // index.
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

// Unlike those of Stop, these members are bound directly, with no case for a missing last line.
void bind_no_orbit(py::module_& m) {
    using ascent::NoOrbit;
    package_class<NoOrbit>(m, "NoOrbit", R"(Where the step bound ended a flight (outcome 'no_orbit'): a vehicle
    that had not reached the target speed after `ascent.max_steps`
    integration steps (mostly of one second). Its session goes on.

    Attributes:
        steps: the steps flown, `ascent.max_steps`.
        time_s, altitude_m, inertial_speed_m_s: of the last telemetry line.
        time_text, altitude_text: the two as that line prints them.
        text: one readable line, "no orbit: ...".
    )")
        .def_readonly("steps", &NoOrbit::steps)
        .def_readonly("time_s", &NoOrbit::time_s)
        .def_readonly("altitude_m", &NoOrbit::altitude_m)
        .def_readonly("inertial_speed_m_s", &NoOrbit::inertial_speed_m_s)
        .def_readonly("time_text", &NoOrbit::time_text)
        .def_readonly("altitude_text", &NoOrbit::altitude_text)
        .def_property_readonly(
            "text", [](const py::object& n) { return drawn_by("no_orbit_text", n).cast<std::string>(); },
            "The bound and the state reached as one readable line.")
        .def("__repr__",
             [](const NoOrbit& n) {
                 return "NoOrbit(steps=" + std::to_string(n.steps) + ", time_s=" + float_repr(n.time_s) +
                        ", altitude_m=" + float_repr(n.altitude_m) +
                        ", inertial_speed_m_s=" + float_repr(n.inertial_speed_m_s) + ")";
             })
        .def(py::pickle(
            [](const NoOrbit& n) {
                // Six items in the order of the members of NoOrbit, which the reader relies on.
                return py::make_tuple(n.steps, n.time_s, n.altitude_m, n.inertial_speed_m_s, n.time_text,
                                      n.altitude_text);
            },
            [](const py::tuple& t) {
                // Checked first, so that a state of another length gives a clear error instead of
                // an index error or an ignored item.
                if (t.size() != 6) throw std::runtime_error("not a pickled NoOrbit");
                // The braces fill the members by position: reordering them in the struct would
                // swap values such as time and altitude, both doubles, without a compile error.
                return NoOrbit{t[0].cast<size_t>(), t[1].cast<double>(),      t[2].cast<double>(),
                               t[3].cast<double>(), t[4].cast<std::string>(), t[5].cast<std::string>()};
            }));
}

} // namespace ascent_py
