// What the files of the engine module share: the package's classes as C++
// records, and the helpers every class's binding uses.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ascent/ascent.h"

namespace ascent_py {

namespace py = pybind11;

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

// A class of the package: named, and pickled, as ascent's, from the first
// signature that names it on.
template <class T> py::class_<T> package_class(py::module_& m, const char* name, const char* doc) {
    py::class_<T> c(m, name, doc);
    c.attr("__module__") = "ascent";
    return c;
}

// Whole objects whatever makes them. pybind11's own __new__ leaves the C++
// value unmade, to be made by __init__ or __setstate__, so that T.__new__(T)
// alone hands out uninitialised memory; and pickle's protocols 0 and 1 make
// an instance through object.__new__, which aborts the interpreter on a
// pybind11 class. So __new__ makes the default value, and __init__ and
// __setstate__ (which pybind11 skips on a value already made) make theirs
// on a fresh instance and assign it; every protocol pickles through
// copyreg.__newobj__ and __setstate__, and a class without a state raises
// TypeError.
// A method under a name that pybind11 gives no meaning, its signature (for
// the stubs) the one written.
template <class F> py::cpp_function plain_method(const py::object& cls, F f, const char* signature) {
    py::options options;
    options.disable_function_signatures();
    return py::cpp_function(std::move(f), py::is_method(cls), py::name("_made"), py::doc(signature));
}

template <class T>
void whole_objects(py::module_& m, const char* name, T (*make)(), const char* init_signature = nullptr,
                   const char* state_signature = nullptr) {
    py::object cls = m.attr(name);
    const py::dict own = cls.attr("__dict__");
    // Made fresh, and made by pybind11's own functions, as before.
    const py::object bare_new = cls.attr("__new__");
    const bool constructed = own.contains("__init__"), pickled = own.contains("__setstate__");
    const py::object own_init = cls.attr("__init__");
    const py::object own_setstate = pickled ? py::object(cls.attr("__setstate__")) : py::object(py::none());
    const auto made_by = [bare_new](const py::object& how, const py::handle& type, const py::args& args,
                                    const py::kwargs& kwargs) {
        py::object fresh = bare_new(type);
        how(fresh, *args, **kwargs);
        return fresh;
    };
    cls.attr("__new__") = py::staticmethod(py::cpp_function(
        [made_by, make, pickled, own_setstate](const py::handle& type, const py::args&, const py::kwargs&) {
            if (!pickled) {
                py::object fresh = py::cast(make());
                if (!fresh.get_type().is(type))
                    throw py::type_error(py::str(type).cast<std::string>() + " cannot be subclassed");
                return fresh;
            }
            const py::object state = py::cast(make()).attr("__getstate__")();
            return made_by(own_setstate, type, py::make_tuple(state), py::kwargs());
        },
        py::name("__new__")));
    if (constructed)
        cls.attr("__init__") = plain_method(
            cls,
            [made_by, own_init](const py::object& self, const py::args& args, const py::kwargs& kwargs) {
                py::object fresh = made_by(own_init, self.get_type(), args, kwargs);
                self.cast<T&>() = std::move(fresh.cast<T&>());
            },
            init_signature);
    if (pickled)
        cls.attr("__setstate__") = plain_method(
            cls,
            [made_by, own_setstate](const py::object& self, const py::object& state) {
                py::object fresh = made_by(own_setstate, self.get_type(), py::make_tuple(state), py::kwargs());
                self.cast<T&>() = std::move(fresh.cast<T&>());
            },
            state_signature ? state_signature : "__setstate__(self, arg0: tuple) -> None");
    cls.attr("__reduce_ex__") = plain_method(
        cls,
        [pickled, name](const py::object& self, const py::object&) {
            if (!pickled) throw py::type_error(std::string("cannot pickle an ascent.") + name);
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(self.get_type()),
                                  self.attr("__getstate__")());
        },
        "__reduce_ex__(self, protocol: object) -> tuple");
}

// What a notebook shows of an object is drawn in Python, by the package's
// ascent.notebook, which needs no compiler to change.
py::object drawn_by(const char* function, const py::object& what);

std::string float_repr(double x);

// A third-party module, or the package's ModuleNotFoundError saying where
// to get it (one message for the package and the engine).
py::module_ optional_module(const char* name, const char* user);

// The columns in the export's order: the table's, then `replaced`.
struct Telemetry {
    py::object columns[ascent::telemetry_value_count + 1];
    size_t n = 0;
};
Telemetry telemetry_of(const std::vector<ascent::TelemetryRow>& rows);

// What a flight keeps: everything, or only its summary and stop.
enum class Keep { all, summary };

struct Flight {
    ascent::Outcome outcome = ascent::Outcome::completed;
    double turn_time_s = 0;
    std::optional<double> maxa_deg; // None without an angle stored
    std::optional<ascent::Stop> stop;
    std::optional<ascent::NoOrbit> no_orbit;
    std::optional<ascent::Summary> summary;
    std::optional<ascent::Orbit> orbit;
    std::vector<std::pair<std::string, std::string>> printed_maxima;
    py::object telemetry;
    std::vector<ascent::Event> events;
    std::optional<py::bytes> report;
    std::optional<py::dict> files;
};

// report and files: for a flight of a one-flight session (ascent.fly).
Flight flight_of(ascent::FlightResult& r, Keep keep, bool with_files);
py::dict files_of(const std::map<std::string, std::string>& files);
const char* outcome_name(ascent::Outcome o);

// The flights of a batch, one row per plan in the plans' order.
struct FlightTable {
    std::vector<ascent::FlightRow> rows;
};

// Summary value name -> the text the report prints, in the table's order;
// the mass budget, named as const_n.pas names it.
py::dict printed_of(const ascent::Summary& s);
py::dict budget_of(const ascent::Summary& s);

// The orbit's fields, with their units in the names.
struct OrbitField {
    const char* name;
    double ascent::Orbit::*member;
    const char* unit;
    const char* doc;
};
extern const OrbitField orbit_fields[9];

void bind_stop(py::module_& m);
void bind_no_orbit(py::module_& m);
void bind_event(py::module_& m);
void bind_telemetry(py::module_& m);
void bind_summary(py::module_& m);
void bind_vehicle(py::module_& m);
void bind_orbit(py::module_& m);
void bind_flight(py::module_& m);
void bind_table(py::module_& m);
void bind_session(py::module_& m);
void bind_profile(py::module_& m);

} // namespace ascent_py
