// The engine of the Python package `ascent`: flights of the library, run
// with the GIL let go, handed over as the package's own classes (Flight,
// Summary, Event, Telemetry, Stop, FlightTable), their values named from the
// flight core's one table. Telemetry columns go out through the buffer
// protocol, so that reading them needs no third-party package and numpy
// views them without a copy. A batch of flights runs on threads of its own,
// the GIL let go once for the whole batch.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ascent/ascent.h"
#include "atmosphere/atmosphere.h"
#include "io/number_format.h"
#include "mission/result_schema.h"
#include "mission/vehicle.h"

namespace py = pybind11;
namespace schema = ascent::core::schema;

namespace {

// A read-only column of values that Python code views as a memoryview.
template <class T> struct Column {
    // Owning the array through a unique_ptr makes a Column move-only. Moving it hands over the
    // pointer and leaves the elements where they are, so wrapping a filled Column in a Python
    // object copies no values.
    std::unique_ptr<T[]> values;
    // Counted in elements, not bytes: 3 doubles give n = 3, while the array takes 3 *
    // sizeof(double) bytes.
    size_t n = 0;
};

// Each element type has to be registered under a name of its own before a column of it can be cast
// to Python. A memoryview taken from the object holds a reference to it, so the array lives as
// long as any view, even after the Telemetry it came from is gone.
template <class T> void bind_column(py::module_& m, const char* name) {
    py::class_<Column<T>>(m, name, py::buffer_protocol())
        .def_buffer([](Column<T>& c) {
            // An empty column still needs an address to point at.
            static T none{};
            // One dimension with the elements packed: for 3 doubles of 8 bytes the shape is (3,)
            // and the stride 8. The last argument marks the buffer read-only, so a consumer that
            // asks for a writable one is refused with an error instead of being let into a
            // flight's record.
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
    // The options object puts the former settings back when it goes out of scope, so the generated
    // signature is suppressed for this one function, and the text given as its doc stands there
    // instead.
    py::options options;
    options.disable_function_signatures();
    return py::cpp_function(std::move(f), py::is_method(cls), py::name("_made"), py::doc(signature));
}

// Rewires a class that is already fully bound. It reads the class's own dictionary to see which of
// __init__ and __setstate__ exist, so it must run after the bind_ function of that class; a
// constructor or pickle support added later would go unnoticed and stay unwrapped. T has to be
// move-assignable, since the wrappers assign a finished value over the default one.
template <class T>
void whole_objects(py::module_& m, const char* name, T (*make)(), const char* init_signature = nullptr,
                   const char* state_signature = nullptr) {
    // The originals are fetched here, before any of them is replaced, and the lambdas below hold
    // them by value. Fetched inside the lambdas instead, the names would lead to the replacements,
    // which would then call themselves without end.
    py::object cls = m.attr(name);
    const py::dict own = cls.attr("__dict__");
    // Made fresh, and made by pybind11's own functions, as before.
    const py::object bare_new = cls.attr("__new__");
    // Asked of the class's own dictionary and not with attr(), because attribute lookup also finds
    // the __init__ inherited from pybind11's base class, which merely raises TypeError. Stop, for
    // example, has a __setstate__ of its own but no __init__, so its __init__ is left alone.
    const bool constructed = own.contains("__init__"), pickled = own.contains("__setstate__");
    const py::object own_init = cls.attr("__init__");
    const py::object own_setstate = pickled ? py::object(cls.attr("__setstate__")) : py::object(py::none());
    // Builds a complete second instance: bare_new allocates it without a C++ value, then how,
    // pybind11's own __init__ or __setstate__, constructs the value in it. If how throws, the
    // half-made instance is dropped here and never reaches the caller.
    const auto made_by = [bare_new](const py::object& how, const py::handle& type, const py::args& args,
                                    const py::kwargs& kwargs) {
        py::object fresh = bare_new(type);
        how(fresh, *args, **kwargs);
        return fresh;
    };
    // Python turns a plain __new__ into a static method while it creates a class. This one is
    // assigned to a class that already exists, so it has to be wrapped by hand. The arguments are
    // ignored, as they belong to __init__, which Python calls next with the same ones.
    cls.attr("__new__") = py::staticmethod(py::cpp_function(
        [made_by, make, pickled, own_setstate](const py::handle& type, const py::args&, const py::kwargs&) {
            if (!pickled) {
                // Without a __setstate__ there is no way to build the value inside an instance of
                // another type: py::cast gives an object of T's registered class and nothing else.
                // A subclass would silently get an object of its base, so the type is compared and
                // a subclass refused.
                py::object fresh = py::cast(make());
                if (!fresh.get_type().is(type))
                    throw py::type_error(py::str(type).cast<std::string>() + " cannot be subclassed");
                return fresh;
            }
            // The default value makes a round trip through its own state: cast to Python, read
            // with __getstate__, and built again by __setstate__ in an instance of the requested
            // type. That way a subclass gets an instance of itself. For Vehicle the state of the
            // default is an empty dict.
            const py::object state = py::cast(make()).attr("__getstate__")();
            return made_by(own_setstate, type, py::make_tuple(state), py::kwargs());
        },
        py::name("__new__")));
    if (constructed)
        cls.attr("__init__") = plain_method(
            cls,
            [made_by, own_init](const py::object& self, const py::args& args, const py::kwargs& kwargs) {
                // The arguments are converted and checked while the fresh instance is made, so a
                // bad one throws before self is touched and self keeps the value it had. Moving
                // the result over that value then completes the initialisation.
                py::object fresh = made_by(own_init, self.get_type(), args, kwargs);
                self.cast<T&>() = std::move(fresh.cast<T&>());
            },
            init_signature);
    if (pickled)
        cls.attr("__setstate__") = plain_method(
            cls,
            [made_by, own_setstate](const py::object& self, const py::object& state) {
                // The same detour as for __init__: a state that cannot be read throws here and
                // leaves self holding its earlier, complete value.
                py::object fresh = made_by(own_setstate, self.get_type(), py::make_tuple(state), py::kwargs());
                self.cast<T&>() = std::move(fresh.cast<T&>());
            },
            state_signature ? state_signature : "__setstate__(self, arg0: tuple) -> None");
    // The requested protocol is ignored, and one form serves them all: copyreg.__newobj__, the
    // type as its argument, and the state. Loading calls the type's __new__, which makes a default
    // value, and then __setstate__ with the state. Python's copy module goes through __reduce_ex__
    // as well, so copying follows the same path.
    cls.attr("__reduce_ex__") = plain_method(
        cls,
        [pickled, name](const py::object& self, const py::object&) {
            // The lambda keeps name as a bare pointer for as long as the class lives, so callers
            // must pass a string literal or other static text. For the table it yields "cannot
            // pickle an ascent.FlightTable".
            if (!pickled) throw py::type_error(std::string("cannot pickle an ascent.") + name);
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(self.get_type()),
                                  self.attr("__getstate__")());
        },
        "__reduce_ex__(self, protocol: object) -> tuple");
}

// What a notebook shows of an object is drawn in Python, by the package's
// ascent.notebook, which needs no compiler to change.
py::object drawn_by(const char* function, const py::object& what) {
    // Imported at the call, so that loading the engine does not pull the drawing code in. After
    // the first call the import is a lookup among the loaded modules.
    return py::module_::import("ascent.notebook").attr(function)(what);
}

// A value of the last telemetry line, None without one.
template <class T> std::optional<T> of_last_line(const ascent::Stop& s, const T& value) {
    // The flag decides, not the value: a time of 0 or an empty text could not tell "no line" from
    // a real reading. std::optional becomes None on the Python side.
    return s.has_last_line ? std::optional<T>(value) : std::nullopt;
}

std::string float_repr(double x) { return py::repr(py::float_(x)).cast<std::string>(); }

// The attributes taken from the last line all pass through of_last_line, so they turn None
// together. The member `where` has no attribute here, yet it travels in the pickled state, so that
// a stop read back is the one written.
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
                // The text is escaped because a notebook inserts the returned string as markup; a
                // "<" in it would otherwise open a tag instead of being shown.
                return py::module_::import("html").attr("escape")(drawn_by("stop_text", s)).cast<std::string>();
            },
            "The message as one line of HTML, for a notebook.")
        .def("__repr__",
             [](const Stop& s) {
                 // The optional values are cast to Python first and then printed by Python's repr,
                 // so a stop without a line reads "Stop(code=207, time_s=None, altitude_m=None)".
                 return "Stop(code=" + std::to_string(s.code) +
                        ", time_s=" + py::repr(py::cast(of_last_line(s, s.time_s))).cast<std::string>() +
                        ", altitude_m=" + py::repr(py::cast(of_last_line(s, s.altitude_m))).cast<std::string>() + ")";
             })
        // Pickled whole, so that a flight's stop crosses to another process.
        .def(py::pickle(
            [](const Stop& s) {
                // The reader below takes these items by position, so the two lists have to change
                // together. The raw time and altitude are stored beside has_last_line instead of
                // the optional values the attributes give, which lets the reader restore each
                // member directly.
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

// Unlike Stop, a NoOrbit has no flag for a missing last line: its time, altitude and texts are
// exposed directly and are never None.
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
                // Six items in the order in which NoOrbit declares its members, because the reader
                // below fills the struct by position.
                return py::make_tuple(n.steps, n.time_s, n.altitude_m, n.inertial_speed_m_s, n.time_text,
                                      n.altitude_text);
            },
            [](const py::tuple& t) {
                // Checked before any item is read, so a state of another shape is refused as a
                // whole with one clear message.
                if (t.size() != 6) throw std::runtime_error("not a pickled NoOrbit");
                // Brace initialisation goes by declaration order: two doubles swapped in the
                // struct, or in the tuple, would still compile and load with their values
                // exchanged.
                return NoOrbit{t[0].cast<size_t>(), t[1].cast<double>(),      t[2].cast<double>(),
                               t[3].cast<double>(), t[4].cast<std::string>(), t[5].cast<std::string>()};
            }));
}

// ---- a flight's parts ------------------------------------------------------

// A third-party module, or the package's ModuleNotFoundError saying where
// to get it (one message for the package and the engine).
py::module_ optional_module(const char* name, const char* user) {
    return py::module_::import("ascent").attr("_optional")(name, user).cast<py::module_>();
}

// The raw bytes as the machine holds them, so the result suits a reader with the same byte order
// and element size, such as another process of the same pool. Three doubles of 8 bytes become 24
// bytes; an empty column becomes empty bytes.
template <class T> py::bytes bytes_of(const Column<T>& c) {
    return py::bytes(reinterpret_cast<const char*>(c.values.get()), c.n * sizeof(T));
}

// The inverse of bytes_of. The element count follows from the length, 24 bytes giving 3 doubles of
// 8. The bytes are copied with memcpy into an array made for T, because the address of a string's
// data need not be aligned for a double.
template <class T> Column<T> column_of(const py::bytes& b) {
    const std::string data = b;
    const size_t n = data.size() / sizeof(T);
    Column<T> c{std::make_unique<T[]>(n), n};
    std::memcpy(c.values.get(), data.data(), n * sizeof(T));
    return c;
}

// Counts the columns of doubles alone. The same number is therefore the index of the `replaced`
// column, which comes right after them, and loops that run up to it never meet the bools.
constexpr size_t telemetry_width = std::size(schema::telemetry_fields);

// The columns in the export's order: the table's, then `replaced`.
struct Telemetry {
    // Each entry is a Python object around a Column: of double below telemetry_width, of bool at
    // telemetry_width. Copying a Telemetry shares the columns by reference, so it is cheap, but it
    // touches reference counts and so needs the GIL. A default-constructed Telemetry holds null
    // objects that cannot be viewed; telemetry_of makes the usable ones.
    py::object columns[telemetry_width + 1];
    // The number of rows, which is the length of every column as well.
    size_t n = 0;
};

// The position of a name here is the index of its column in Telemetry::columns. telemetry_index,
// telemetry_arrays and the attribute getters all rely on that, so this order and the one
// telemetry_of fills in must stay the same.
std::vector<std::string> telemetry_names() {
    std::vector<std::string> names;
    for (const schema::TelemetryField& f : schema::telemetry_fields) names.push_back(f.name);
    names.push_back("replaced");
    return names;
}

// Turns the flight's rows into columns, one pass over the rows for each field. It makes Python
// objects, so it must run with the GIL held. Called with no rows it still makes every column, each
// of length 0, which is how a summary-only flight and a default Telemetry get columns that can be
// viewed and iterated.
Telemetry telemetry_of(const std::vector<ascent::TelemetryRow>& rows) {
    Telemetry t;
    const size_t n = t.n = rows.size();
    size_t i = 0;
    for (const schema::TelemetryField& f : schema::telemetry_fields) {
        Column<double> c{std::make_unique<double[]>(n), n};
        for (size_t k = 0; k < n; ++k) c.values[k] = rows[k].*f.member;
        // The filled array is moved into its Python object, which owns it from here on. The index
        // goes up once for each table field, so after the loop it equals telemetry_width, the slot
        // that `replaced` needs.
        t.columns[i++] = py::cast(std::move(c));
    }
    Column<bool> replaced{std::make_unique<bool[]>(n), n};
    for (size_t k = 0; k < n; ++k) replaced.values[k] = rows[k].replaced;
    t.columns[i] = py::cast(std::move(replaced));
    return t;
}

// A linear search, as the names are few. An unknown name raises KeyError with the full list in its
// message, so that a misspelt column can be corrected from the error alone.
size_t telemetry_index(const std::string& name) {
    const std::vector<std::string> names = telemetry_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    throw py::key_error(py::repr(py::str(name)).cast<std::string>() + " is not a telemetry column; they are " + all);
}

py::dict telemetry_arrays(const Telemetry& t) {
    // Asked for before any work is done, so that without numpy the caller gets the package's
    // message at once.
    py::module_ numpy = optional_module("numpy", "Telemetry.to_numpy");
    py::dict d;
    // asarray on a memoryview makes an array over the same memory. The array keeps the view alive,
    // the view keeps the column, and so the arrays remain valid after the Telemetry itself is
    // released. They are read-only, as the column's buffer is.
    const std::vector<std::string> names = telemetry_names();
    for (size_t i = 0; i < names.size(); ++i)
        d[py::str(names[i])] = numpy.attr("asarray")(py::memoryview(t.columns[i]));
    return d;
}

void bind_telemetry(py::module_& m) {
    auto c =
        package_class<Telemetry>(m, "Telemetry", R"(A flight's telemetry, one row per telemetry line of the report in
    its order, at full precision (each value a double).

    Each column is an attribute (and an item: `telemetry["altitude_m"]`),
    a read-only memoryview of doubles (bools for `replaced`) that
    `numpy.asarray` views without a copy. When the flight homes in on an
    altitude, and before the upper stage cutoff, the time steps back: the
    lines at or after the time it returns to stay, marked `replaced`. A
    summary-only flight keeps none.
    )");
    // Runs in step with the fields of the table. Each getter captures its current value by copy,
    // which ties the attribute to its column; captured by reference, the getters would use a
    // variable that is gone once this function returns.
    size_t i = 0;
    for (const schema::TelemetryField& f : schema::telemetry_fields) {
        // A temporary is enough for the text, since pybind11 keeps a copy of the doc string it is
        // given.
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        c.def_property_readonly(
            f.name, [i](const Telemetry& t) { return py::memoryview(t.columns[i]); }, doc.c_str());
        ++i;
    }
    // After the loop i equals telemetry_width, so this getter reads the column of bools that
    // telemetry_of stores last.
    c.def_property_readonly(
        "replaced", [i](const Telemetry& t) { return py::memoryview(t.columns[i]); },
        "True for a line that a step back replaced; bools.");
    c.def("__len__", [](const Telemetry& t) { return t.n; })
        .def(
            "__getitem__",
            [](const Telemetry& t, const std::string& name) {
                // An unknown name throws KeyError from telemetry_index before any column is
                // touched, as a dict would.
                return py::memoryview(t.columns[telemetry_index(name)]);
            },
            py::arg("name"))
        .def("__iter__", [](const Telemetry&) { return py::iter(py::cast(telemetry_names())); })
        .def(
            "keys", [](const Telemetry&) { return py::tuple(py::cast(telemetry_names())); },
            "The column names, in the export's order.")
        .def("to_numpy", &telemetry_arrays,
             "The columns as a dict of read-only numpy arrays (float64, bool for `replaced`), views without a "
             "copy. Needs numpy.")
        .def(
            "to_pandas",
            [](const Telemetry& t) {
                // pandas is looked up first, and telemetry_arrays then asks for numpy. The
                // explicit list of columns fixes the order of the frame to that of the export.
                py::module_ pandas = optional_module("pandas", "Telemetry.to_pandas");
                return pandas.attr("DataFrame")(telemetry_arrays(t), py::arg("columns") = telemetry_names());
            },
            "The telemetry as a pandas DataFrame, one column per name. Needs pandas.")
        .def("__repr__",
             [](const Telemetry& t) {
                 std::string all;
                 for (const std::string& n : telemetry_names()) all += (all.empty() ? "" : ", ") + n;
                 return "<Telemetry: " + std::to_string(t.n) + " rows of " + all + ">";
             })
        // Pickled as the columns' bytes, so that flights cross to the
        // processes of a process pool.
        .def(py::pickle(
            [](const Telemetry& t) {
                // The state is a flat tuple of bytes objects, one for each column, with the bools
                // last. The two casts differ because the last column holds another element type;
                // casting it as a column of doubles would fail.
                py::list columns;
                for (size_t k = 0; k < telemetry_width; ++k)
                    columns.append(bytes_of(t.columns[k].cast<Column<double>&>()));
                columns.append(bytes_of(t.columns[telemetry_width].cast<Column<bool>&>()));
                return py::tuple(columns);
            },
            [](const py::tuple& columns) {
                // A state with another number of columns is refused here, before an index could be
                // paired with the wrong field.
                if (columns.size() != telemetry_width + 1) throw std::runtime_error("not a pickled Telemetry");
                Telemetry t;
                for (size_t k = 0; k < telemetry_width; ++k)
                    t.columns[k] = py::cast(column_of<double>(columns[k].cast<py::bytes>()));
                Column<bool> replaced = column_of<bool>(columns[telemetry_width].cast<py::bytes>());
                // The number of rows is not stored in the state. It is recovered from the
                // `replaced` column, which has one element for each row.
                t.n = replaced.n;
                t.columns[telemetry_width] = py::cast(std::move(replaced));
                return t;
            }));
}

void bind_event(py::module_& m) {
    using ascent::Event;
    // Length, iteration, indexing, equality, hashing, and the pickled state all go through this
    // one tuple, so they cannot disagree about which values an event has or in which order. The
    // lambda captures nothing, so copying it into each method costs nothing.
    const auto as_tuple = [](const Event& e) { return py::make_tuple(e.time_s, e.name, e.row); };
    package_class<Event>(m, "Event", R"(An event of the flight: its time [s], its name ("liftoff",
    "pitch_over", "end_turn", "booster_sep", "fairing", "core_cutoff",
    "core_sep", "ignition", "mainstage", "cutoff", "separation", or
    "long_increment" for a profile interval over one second) and the index
    of the telemetry row it follows. Unpacks, and compares, as the tuple
    (time_s, name, row).)")
        .def(py::init([](double time_s, std::string name, size_t row) {
                 return Event{time_s, std::move(name), row};
             }),
             py::arg("time_s"), py::arg("name"), py::arg("row"))
        .def_readonly("time_s", &Event::time_s, "Time of the telemetry row it follows [s].")
        .def_readonly("name", &Event::name, "What happened.")
        .def_readonly("row", &Event::row, "Index of the telemetry row it follows.")
        .def("__len__", [](const Event&) { return 3; })
        .def("__iter__", [as_tuple](const Event& e) { return py::iter(as_tuple(e)); })
        .def(
            "__getitem__", [as_tuple](const Event& e, py::object i) { return py::object(as_tuple(e)[i]); },
            py::arg("index"))
        .def(
            "__eq__",
            [as_tuple](const Event& e, py::object other) {
                // Two events are equal when their tuples are, and an event also equals a plain
                // tuple with the same three values. Against anything else, a list included, the
                // answer is False and no error is raised.
                if (py::isinstance<Event>(other)) return as_tuple(e).equal(as_tuple(other.cast<Event>()));
                return py::isinstance<py::tuple>(other) && as_tuple(e).equal(other);
            },
            py::arg("other"))
        .def("__hash__", [as_tuple](const Event& e) { return py::hash(as_tuple(e)); })
        .def("__repr__",
             [](const Event& e) {
                 // Python's repr writes the float and quotes the name, so the text can be pasted
                 // back as a call with keyword arguments.
                 return "Event(time_s=" + py::repr(py::float_(e.time_s)).cast<std::string>() +
                        ", name=" + py::repr(py::str(e.name)).cast<std::string>() + ", row=" + std::to_string(e.row) +
                        ")";
             })
        .def(py::pickle([as_tuple](const Event& e) { return as_tuple(e); },
                        [](const py::tuple& t) {
                            // Reads the items in the order as_tuple writes them: time, name, row.
                            return Event{t[0].cast<double>(), t[1].cast<std::string>(), t[2].cast<size_t>()};
                        }));
}

// Summary value name -> the text the report prints, in the table's order.
py::dict printed_of(const ascent::Summary& s) {
    // A Python dict keeps insertion order, so walking the table gives the names in the table's
    // order. Each summary member pairs a value with its printed text; this takes the text, while
    // the attributes bound below take the value.
    py::dict d;
    for (const schema::SummaryField& f : schema::summary_fields) d[f.name] = (s.*f.member).text;
    return d;
}

py::dict budget_of(const ascent::Summary& s) {
    py::dict d;
    for (const schema::BudgetField& f : schema::budget_fields) d[f.name] = s.budget.*f.member;
    return d;
}

void bind_summary(py::module_& m) {
    using ascent::Summary;
    auto c = package_class<Summary>(m, "Summary", R"(A completed flight's summary: each value a float as the flight
    computed it, `printed` the texts the report prints, `mass_budget` the
    upper stage's mass budget.)");
    for (const schema::SummaryField& f : schema::summary_fields) {
        // Every field of the table becomes one attribute, so a field added to the table appears
        // here, in `printed`, and in the pickled state without a change to this function. The
        // getter holds a copy of the member pointer and does not depend on the loop variable.
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        c.def_property_readonly(
            f.name, [member = f.member](const Summary& s) { return (s.*member).value; }, doc.c_str());
    }
    c.def_property_readonly("printed", &printed_of, "Summary value name -> the text the report prints.")
        .def_property_readonly("mass_budget", &budget_of,
                               "The upper stage's mass budget, as const_n.pas names it -> [kg].")
        .def("__repr__",
             [](const Summary& s) {
                 return "<Summary: perigee " + s.perigee_km.text + " km, apogee " + s.apogee_km.text + " km>";
             })
        .def(py::pickle(
            [](const Summary& s) {
                // Three lists in the order of the tables. Values and texts are kept side by side
                // because the printed text is rounded and the value could not be recovered from
                // it.
                py::list values, texts, budget;
                for (const schema::SummaryField& f : schema::summary_fields) {
                    values.append((s.*f.member).value);
                    texts.append((s.*f.member).text);
                }
                for (const schema::BudgetField& f : schema::budget_fields) budget.append(s.budget.*f.member);
                return py::make_tuple(values, texts, budget);
            },
            [](const py::tuple& t) {
                Summary s;
                const py::list values = t[0], texts = t[1], budget = t[2];
                // One index serves both lists: the value is read at i, the text at the same i, and
                // the step to the next field happens with the text. Moving the increment to the
                // value would pair each value with the text of the following field.
                size_t i = 0;
                for (const schema::SummaryField& f : schema::summary_fields) {
                    (s.*f.member).value = values[i].cast<double>();
                    (s.*f.member).text = texts[i++].cast<std::string>();
                }
                // The budget is a list of its own with its own table, so the count starts over.
                i = 0;
                for (const schema::BudgetField& f : schema::budget_fields)
                    s.budget.*f.member = budget[i++].cast<double>();
                return s;
            }));
}

// The largest value of one telemetry column as the report prints it (Fw.1,
// without the blanks), or "" without a line. A reader of the report takes
// the largest printed value; only lines within two printed steps of the
// largest double can print it, so only those are formatted.
std::string printed_peak(const std::vector<ascent::TelemetryRow>& rows, double ascent::TelemetryRow::*column) {
    // The notation is looked up by the member pointer, so the text comes out in the same form as
    // the column has in its telemetry line.
    const schema::Notation& notation = schema::field(column).notation;
    // Starts below every finite value so that the first real one replaces it. isgreater is false
    // when either side is NaN, so rows without a usable number never become the top.
    double top = -INFINITY;
    for (const ascent::TelemetryRow& row : rows)
        if (std::isgreater(row.*column, top)) top = row.*column;
    std::string best;
    double best_value = -INFINITY;
    for (const ascent::TelemetryRow& row : rows) {
        const double v = row.*column;
        // Written as "not greater or equal" so that a NaN is skipped too; a plain "less than"
        // would let it through. Example: with a top of 25.34, rows from 25.14 up are formatted.
        // 25.34 and 25.26 both print 25.3, while 25.10 is passed over.
        if (!std::isgreaterequal(v, top - 0.2)) continue;
        char text[ascent::core::fmt_max];
        const int n = schema::format(text, v, notation);
        // The text is read back, so that rows are compared by what was printed and not by the
        // doubles behind it. The first text is accepted whatever its value, and later ones must be
        // strictly greater, so among rows that print alike the earliest supplies the text.
        const double printed = std::strtod(text, nullptr);
        if (best.empty() || printed > best_value) {
            best_value = printed;
            best.assign(text, (size_t)n);
            best.erase(0, best.find_first_not_of(' '));
        }
    }
    return best;
}

// What a flight keeps: everything, or only its summary and stop.
enum class Keep { all, summary };

// Three of the members hold Python objects: the telemetry, the report, and the files. A Flight
// must therefore be made, copied, and destroyed with the GIL held, and the threads of a batch work
// with FlightResult and Row instead.
struct Flight {
    ascent::Outcome outcome = ascent::Outcome::completed;
    double turn_time_s = 0;
    std::optional<double> maxa_deg; // None without an angle stored
    std::optional<ascent::Stop> stop;
    std::optional<ascent::NoOrbit> no_orbit;
    std::optional<ascent::Summary> summary;
    std::optional<ascent::Orbit> orbit;
    // Pairs of summary name and text, in the order of the peak table. The list stays empty when no
    // telemetry line was written.
    std::vector<std::pair<std::string, std::string>> printed_maxima;
    // Holds a Python Telemetry object, so that every access to `telemetry` gives the same one. It
    // starts as a null object, which the getter could not cast; whoever makes a Flight has to set
    // it, with telemetry_of({}) when there are no rows.
    py::object telemetry;
    std::vector<ascent::Event> events;
    std::optional<py::bytes> report;
    std::optional<py::dict> files;
};

// The contents go out as bytes and are not decoded, so Python gets them exactly as written; the
// names become str.
py::dict files_of(const std::map<std::string, std::string>& files) {
    py::dict d;
    for (const auto& [name, bytes] : files) d[py::str(name)] = py::bytes(bytes);
    return d;
}

// report and files: for a flight of a one-flight session (ascent.fly).
Flight flight_of(ascent::FlightResult& r, Keep keep, bool with_files) {
    // Takes the result apart: the stop, the summary, and the events are moved out of r, so the
    // caller must not read them there afterwards. It builds Python objects and so runs after the
    // GIL has been taken back.
    Flight f;
    f.outcome = r.outcome;
    f.turn_time_s = r.turn_time_s;
    // A missing angle is marked by the flag in the result and becomes an empty optional here, so
    // that Python shows None and not the number that happens to be in maxa_deg.
    if (r.has_maxa) f.maxa_deg = r.maxa_deg;
    f.stop = std::move(r.stop);
    f.no_orbit = std::move(r.no_orbit);
    f.summary = std::move(r.summary);
    f.orbit = r.orbit;
    // Worked out before the branch on keep, because a summary-only flight drops its rows just
    // below and would have nothing left to take the maxima from.
    if (!r.telemetry.empty())
        for (const schema::PeakField& p : schema::peak_fields)
            f.printed_maxima.emplace_back(schema::field(p.summary).name, printed_peak(r.telemetry, p.column));
    // A summary-only flight kept its telemetry lines for the maxima alone.
    if (keep == Keep::summary) {
        // An empty Telemetry rather than none at all, so that `telemetry`, len(), and the column
        // attributes work the same on a summary-only flight.
        f.telemetry = py::cast(telemetry_of({}));
        return f;
    }
    f.telemetry = py::cast(telemetry_of(r.telemetry));
    f.events = std::move(r.events);
    if (with_files) {
        f.report = py::bytes(r.report);
        f.files = files_of(r.files);
    }
    return f;
}

// These names are the public outcome values, and they are also what a pickled flight stores.
// Renaming one would change how outcome_named reads flights pickled under the old name. The switch
// has no default label, which lets a compiler warn when an enumerator is not handled.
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
    case ascent::Outcome::no_orbit:
        return "no_orbit";
    }
    // Reached only by a value outside the enumerators.
    return "stopped";
}

// The inverse of outcome_name. `stopped` is left out of the list because it is the fallback: its
// own name and any unknown text both end there.
ascent::Outcome outcome_named(const std::string& name) {
    for (ascent::Outcome o :
         {ascent::Outcome::completed, ascent::Outcome::refused, ascent::Outcome::ended, ascent::Outcome::no_orbit})
        if (name == outcome_name(o)) return o;
    return ascent::Outcome::stopped;
}

// The angle in a flight's repr, "None" without one stored.
std::string maxa_repr(const std::optional<double>& maxa) { return maxa ? float_repr(*maxa) : "None"; }

// Shows what matters for each outcome: the perigee and apogee of a completed flight, the stop or
// the step bound of one that ended early, and the bare outcome otherwise. A refused turn time of
// half a second reads "Flight(turn_time_s=0.5: refused)", without an angle.
std::string flight_repr(const Flight& f) {
    const std::string answers = "Flight(turn_time_s=" + float_repr(f.turn_time_s);
    if (f.outcome == ascent::Outcome::completed && f.summary)
        return answers + ", maxa_deg=" + maxa_repr(f.maxa_deg) + ": perigee " + f.summary->perigee_km.text +
               " km, apogee " + f.summary->apogee_km.text + " km)";
    if (f.outcome == ascent::Outcome::stopped)
        return answers + ", maxa_deg=" + maxa_repr(f.maxa_deg) + ": " + py::repr(py::cast(f.stop)).cast<std::string>() +
               ")";
    if (f.outcome == ascent::Outcome::no_orbit)
        return answers + ", maxa_deg=" + maxa_repr(f.maxa_deg) + ": " +
               py::repr(py::cast(f.no_orbit)).cast<std::string>() + ")";
    return answers + ": " + outcome_name(f.outcome) + ")";
}

// ---- the vehicle and the orbit -----------------------------------------------

// A field of ascent::Vehicle: its name (with its unit in it), the unit, what
// it is, and its member (two are whole kilograms, held as int).
struct VehicleField {
    const char* name;
    const char* unit;
    const char* doc;
    // Exactly one of the two member pointers is set in each entry and the other is null. The code
    // tells a real field from a whole one by testing for null, so an entry with both or neither
    // would break set_field and value_of.
    double ascent::Vehicle::*real;
    int ascent::Vehicle::*whole;
};

#define ASCENT_REAL(name, unit, doc)                                                                                   \
    { #name, unit, doc, &ascent::Vehicle::name, nullptr }
#define ASCENT_WHOLE(name, unit, doc)                                                                                  \
    { #name, unit, doc, nullptr, &ascent::Vehicle::name }
// In the record's order; the name is the member's, written once.
constexpr VehicleField vehicle_fields[] = {
    ASCENT_REAL(upper_stack_mass_kg, "kg",
                "Upper stack at ignition, with the upper stage, spacecraft, fairing and interstage"),
    ASCENT_REAL(core_mass_kg, "kg", "Core stage at ignition, with its propellant and inert mass"),
    ASCENT_REAL(boosters_mass_kg, "kg", "Both boosters at ignition, with their propellant"),
    ASCENT_REAL(core_diameter_m, "m", "Core stage diameter, for its frontal area"),
    ASCENT_REAL(stack2_area_correction_m2, "m^2", "Added to the core's frontal area once the boosters are gone"),
    ASCENT_REAL(booster_diameter_m, "m", "Booster diameter, for its frontal area"),
    ASCENT_REAL(booster_area_correction_m2, "m^2", "Added to each booster's frontal area"),
    ASCENT_REAL(core_vacuum_thrust_N, "N", "Vacuum thrust of all core engines"),
    ASCENT_REAL(core_exhaust_velocity_m_s, "m/s", "Core engines' effective exhaust velocity in vacuum"),
    ASCENT_REAL(core_nozzle_exit_area_m2, "m^2", "Nozzle exit area of all core engines"),
    ASCENT_REAL(core_inert_mass_kg, "kg", "Core stage dry mass, with the tail-off propellant"),
    ASCENT_REAL(core_tail_off_propellant_kg, "kg", "Core propellant burnt as the thrust falls to zero"),
    ASCENT_REAL(fairing_mass_kg, "kg", "Payload fairing, jettisoned at 330 s"),
    ASCENT_REAL(booster_propellant_kg, "kg", "Propellant of each booster"),
    ASCENT_REAL(booster_exhaust_velocity_m_s, "m/s", "Booster exhaust velocity"),
    ASCENT_REAL(booster_nozzle_exit_diameter_m, "m", "Nozzle exit diameter of each booster"),
    ASCENT_REAL(booster_separation_time_s, "s", "Booster separation, since ignition"),
    ASCENT_REAL(interstage_mass_kg, "kg", "Interstage, which stays with the core stage"),
    ASCENT_REAL(main_thrust_N, "N", "Upper stage main engine vacuum thrust"),
    ASCENT_REAL(main_exhaust_velocity_m_s, "m/s", "Upper stage main engine exhaust velocity"),
    ASCENT_REAL(main_nozzle_exit_diameter_m, "m", "Upper stage main engine nozzle exit diameter"),
    ASCENT_REAL(main_build_up_time_s, "s", "Time of the main engine's thrust rising linearly to full"),
    ASCENT_REAL(main_propellant_kg, "kg", "Upper stage mainstage propellant allotment"),
    ASCENT_WHOLE(dry_mass_kg, "kg", "Upper stage dry mass, whole kilograms as const_n.pas prints them"),
    ASCENT_WHOLE(unusable_propellant_kg, "kg",
                 "Upper stage unusable propellant, whole kilograms as const_n.pas prints them"),
    ASCENT_REAL(ullage_rcs_propellant_kg, "kg", "Ullage and RCS propellant carried to orbit"),
    ASCENT_REAL(ullage_thrust_N, "N", "Thrust of all four ullage motors"),
    ASCENT_REAL(ullage_exhaust_velocity_m_s, "m/s", "Ullage motors' exhaust velocity"),
    ASCENT_REAL(ullage_nozzle_exit_diameter_m, "m", "Nozzle exit diameter of each of the four ullage motors"),
    ASCENT_REAL(target_altitude_m, "m", "Altitude of the circular orbit the upper stage burns to"),
    ASCENT_REAL(drag_coefficient_scale, "1", "Factor on the drag coefficient at every Mach number"),
    ASCENT_REAL(air_density_scale, "1", "Factor on the air density at every altitude"),
    ASCENT_REAL(booster_thrust_scale, "1", "Factor on the boosters' thrust profile, at the same exhaust velocity"),
};
#undef ASCENT_REAL
#undef ASCENT_WHOLE
// A field added to the record and not here changes its size.
constexpr size_t table_bytes() {
    // Adds up the bytes of the members that the table names. With 8-byte doubles and 4-byte ints,
    // 31 real fields and 2 whole ones give 31 * 8 + 2 * 4 = 256.
    size_t n = 0;
    for (const VehicleField& f : vehicle_fields) n += f.real ? sizeof(double) : sizeof(int);
    return n;
}
// Works because the record has no padding: its two ints lie side by side and fill one double's
// width. A single further int would be padded to 8 bytes in the record but count 4 in the sum, so
// the assertion would fail even with its entry in the table.
static_assert(table_bytes() == sizeof(ascent::Vehicle), "a field of ascent::Vehicle is missing from the table");

// A real field gives a Python float, a whole one a Python int, so that a value read from a vehicle
// passes the checks of set_field when it is handed back.
py::object value_of(const ascent::Vehicle& v, const VehicleField& f) {
    return f.real ? py::object(py::float_(v.*f.real)) : py::object(py::int_(v.*f.whole));
}

// Raises the TypeError that Python itself gives for a wrong keyword; `what` names the call, as in
// "replace() got an unexpected keyword argument 'mass'". The reference returned points into the
// static table and stays valid.
const VehicleField& vehicle_field(const std::string& name, const char* what) {
    for (const VehicleField& f : vehicle_fields)
        if (name == f.name) return f;
    throw py::type_error(std::string(what) + " got an unexpected keyword argument '" + name + "'");
}

// A real field takes an int or a float (not a bool, not a str), a whole one
// an int that an int holds, or a float without a fraction (3831.0).
void set_field(ascent::Vehicle& v, const VehicleField& f, py::handle value) {
    // Python's bool is a subclass of int and would pass the integer test below, so it is
    // recognised first and refused by name in both branches.
    const bool is_bool = py::isinstance<py::bool_>(value);
    if (f.whole) {
        // Inf and NaN are not whole either, so they take the same ValueError as 3831.5. A float
        // such as 3831.0 passes and is converted further down.
        const bool whole_float = PyFloat_Check(value.ptr()) && value.attr("is_integer")().cast<bool>();
        if (PyFloat_Check(value.ptr()) && !whole_float)
            throw py::value_error(std::string("vehicle ") + f.name + ": expected a whole number of kg, not " +
                                  py::repr(value).cast<std::string>());
        // A fraction has been dealt with above, so what fails here has the wrong type, such as a
        // bool or a str, and raises TypeError. PyIndex_Check also admits integer types other than
        // int, provided they support __index__.
        if (is_bool || !(PyIndex_Check(value.ptr()) || whole_float))
            throw py::type_error(std::string("vehicle ") + f.name + ": expected an int, not " +
                                 py::str(value.get_type().attr("__name__")).cast<std::string>());
        // Converted to a Python int, which has no size limit, and compared before it is narrowed.
        // A value such as 1e300 counts as whole, becomes a very long int, and is refused as out of
        // range instead of overflowing the C++ int.
        const py::int_ x(py::reinterpret_borrow<py::object>(value));
        if (x < py::int_(std::numeric_limits<int>::min()) || x > py::int_(std::numeric_limits<int>::max()))
            throw py::value_error(std::string("vehicle ") + f.name + ": " + py::repr(x).cast<std::string>() +
                                  " is out of range");
        v.*f.whole = x.cast<int>();
        return;
    }
    if (is_bool || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr())))
        throw py::type_error(std::string("vehicle ") + f.name + ": expected a float, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
    // An int is converted by Python's own rules, so one too large for a double raises
    // OverflowError. NaN and infinity are stored as given: this function checks the kind of value,
    // and whether the vehicle can fly is a question for check_vehicle.
    v.*f.real = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// The vehicle is taken by value, so the changes go into a copy. If the third of three keywords is
// wrong, the exception discards the copy, and neither the caller's vehicle nor a half-changed one
// is seen.
ascent::Vehicle changed(ascent::Vehicle v, const py::kwargs& changes, const char* what) {
    for (const auto& [key, value] : changes) set_field(v, vehicle_field(key.cast<std::string>(), what), value);
    return v;
}

bool same_field(const ascent::Vehicle& a, const ascent::Vehicle& b, const VehicleField& f) {
    // Compared as stored: a NaN differs from everything, as a float does.
    return f.real ? a.*f.real == b.*f.real : a.*f.whole == b.*f.whole;
}

// name -> value of the fields that differ from the default vehicle.
py::dict changes_of(const ascent::Vehicle& v) {
    // The default vehicle of the running build is the yardstick. Vehicle(core_mass_kg=1.05e6)
    // gives {"core_mass_kg": 1050000.0}, while a field set explicitly to its default does not
    // appear. A NaN differs even from itself, so it is listed. The repr and the pickled state are
    // both built on this dict.
    const ascent::Vehicle standard;
    py::dict d;
    for (const VehicleField& f : vehicle_fields)
        if (!same_field(v, standard, f)) d[f.name] = value_of(v, f);
    return d;
}

// Field by field through the table and not by comparing memory, so that 0.0 equals -0.0 and a
// vehicle with a NaN in it equals no other, itself included.
bool vehicles_equal(const ascent::Vehicle& a, const ascent::Vehicle& b) {
    for (const VehicleField& f : vehicle_fields)
        if (!same_field(a, b, f)) return false;
    return true;
}

// The session's constructor refuses a vehicle that cannot fly; this is the
// same check, for a batch to refuse before its first flight.
void check_vehicle(const ascent::Vehicle& v) { (void)ascent::core::vehicle_of(v); }

void bind_vehicle(py::module_& m) {
    using ascent::Vehicle;
    auto c =
        package_class<Vehicle>(m, "Vehicle", R"(The vehicle a flight flies: every mass, thrust, exhaust velocity and
    size an engineer may change, each named with its unit. Frozen:
    `Vehicle(core_mass_kg=1.05e6)` is the default vehicle with that one
    change, `v.replace(...)` a copy with more. `ascent.vehicle_fields()`
    lists the names, units and descriptions; `v.changes()` the fields that differ
    from the default. `ascent.fly`, `ascent.Session` and `ascent.fly_many`
    take one (None is the default vehicle, which flies the program's
    bytes); a vehicle that cannot fly (a negative mass, an exhaust velocity
    that is not positive, a propellant larger than its stage, ...) raises
    ValueError naming the field before any flight.
    )");
    // Takes keywords only and starts from the default vehicle. It checks names and types but not
    // whether the result can fly, so an impossible vehicle can be built, printed, and compared;
    // `check` looks at that.
    c.def(py::init([](const py::kwargs& changes) { return changed(Vehicle{}, changes, "Vehicle()"); }));
    for (const VehicleField& f : vehicle_fields) {
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        if (f.real)
            c.def_property_readonly(
                f.name, [member = f.real](const Vehicle& v) { return v.*member; }, doc.c_str());
        else
            c.def_property_readonly(
                f.name, [member = f.whole](const Vehicle& v) { return v.*member; }, doc.c_str());
    }
    c.def(
         "replace", [](const Vehicle& v, const py::kwargs& changes) { return changed(v, changes, "replace()"); },
         "A copy with the fields named changed.")
        .def("changes", &changes_of, "Name -> value of each field that differs from the default vehicle.")
        .def(
            "check",
            [](const py::object& v) {
                // The engine's check, each message naming its field (one that
                // only a value computed from it overflows too), in Python.
                py::module_::import("ascent.vehicles").attr("check")(v);
            },
            "Raise ValueError, naming the field, if the vehicle cannot fly.")
        .def(
            "_engine_check", [](const Vehicle& v) { check_vehicle(v); },
            "The engine's own check, as check() but naming no field of a value computed beyond range.")
        .def(
            "__eq__",
            [](const Vehicle& v, const py::object& other) {
                // Any other type compares unequal without an error. The isinstance test has to
                // come first, because casting a foreign object to Vehicle would throw.
                return py::isinstance<Vehicle>(other) && vehicles_equal(v, other.cast<const Vehicle&>());
            },
            py::arg("other"))
        .def("__hash__",
             [](const Vehicle& v) {
                 // Hashes all fields as Python numbers, for which 0.0 and -0.0 have the same hash,
                 // in agreement with vehicles_equal. Vehicles can serve as dict keys because no
                 // attribute of theirs can be assigned.
                 py::list values;
                 for (const VehicleField& f : vehicle_fields) values.append(value_of(v, f));
                 return py::hash(py::tuple(values));
             })
        .def("__repr__",
             [](const Vehicle& v) {
                 // Names just the changed fields, so the default vehicle reads "Vehicle()" and one
                 // with a heavier core "Vehicle(core_mass_kg=1050000.0)". The separator starts
                 // empty and becomes a comma after the first field.
                 std::string text = "Vehicle(";
                 const char* sep = "";
                 for (const auto& [name, value] : changes_of(v)) {
                     text += sep + name.cast<std::string>() + "=" + py::repr(value).cast<std::string>();
                     sep = ", ";
                 }
                 return text + ")";
             })
        // Pickled as its changes, so that a vehicle crosses to other
        // processes (a campaign's workers) and reads back in a later build.
        .def(py::pickle([](const Vehicle& v) { return changes_of(v); },
                        [](const py::dict& changes) {
                            // Fields that the state does not name keep the defaults of the build
                            // that reads it. The values pass through set_field again, so a wrong
                            // type or an unknown name in the state raises as it does in the
                            // constructor.
                            Vehicle v;
                            for (const auto& [key, value] : changes)
                                set_field(v, vehicle_field(key.cast<std::string>(), "Vehicle"), value);
                            return v;
                        }));
}

// The orbit's fields, with their units in the names.
struct OrbitField {
    const char* name;
    double ascent::Orbit::*member;
    const char* unit;
    const char* doc;
};

// The order here is used in three more places: the orbit array of a table row, the last columns of
// a FlightTable, and the pickled tuple. Reordering the entries changes how a pickled orbit is read
// back.
const OrbitField orbit_fields[] = {
    {"radius_m", &ascent::Orbit::radius_m, "m", "Distance from the Earth's centre at cutoff"},
    {"inertial_speed_m_s", &ascent::Orbit::inertial_speed_m_s, "m/s", "Inertial speed at cutoff"},
    {"flight_path_angle_deg", &ascent::Orbit::flight_path_angle_deg, "deg",
     "Inertial velocity's angle above the local horizontal at cutoff"},
    {"semi_major_axis_m", &ascent::Orbit::semi_major_axis_m, "m", "Semi-major axis"},
    {"eccentricity", &ascent::Orbit::eccentricity, "1", "Eccentricity"},
    {"period_s", &ascent::Orbit::period_s, "s", "Period; inf for an orbit that is not closed"},
    {"perigee_radius_m", &ascent::Orbit::perigee_radius_m, "m", "Perigee, from the Earth's centre"},
    {"apogee_radius_m", &ascent::Orbit::apogee_radius_m, "m", "Apogee, from the Earth's centre"},
    {"earth_radius_m", &ascent::Orbit::earth_radius_m, "m", "Radius of the sphere altitudes are measured from"},
};
// Every member of the record is a double, so dividing its size by that of a double counts them: 9
// entries here against 9 doubles.
static_assert(std::size(orbit_fields) == sizeof(ascent::Orbit) / sizeof(double),
              "a field of ascent::Orbit is missing from the table");

void bind_orbit(py::module_& m) {
    using ascent::Orbit;
    auto c = package_class<Orbit>(m, "Orbit", R"(The orbit at the upper stage's cutoff, in the plane of the flight:
    the state the engine left and the Kepler orbit it defines about a
    spherical Earth of radius `earth_radius_m`. Its perigee and apogee
    altitudes (radius less earth_radius_m) are the summary's to the
    summary's printed digits.
    )");
    for (const OrbitField& f : orbit_fields) {
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        c.def_property_readonly(
            f.name, [member = f.member](const Orbit& o) { return o.*member; }, doc.c_str());
    }
    c.def("__repr__",
          [](const Orbit& o) {
              // float_repr writes an infinite period as "inf", so an orbit that is not closed
              // still prints cleanly.
              std::string text = "Orbit(";
              const char* sep = "";
              for (const OrbitField& f : orbit_fields) {
                  text += sep + std::string(f.name) + "=" + float_repr(o.*f.member);
                  sep = ", ";
              }
              return text + ")";
          })
        .def(py::pickle(
            [](const Orbit& o) {
                // Plain values by position, without names; the reader walks the same table.
                py::list values;
                for (const OrbitField& f : orbit_fields) values.append(o.*f.member);
                return py::tuple(values);
            },
            [](const py::tuple& t) {
                // The count is compared first, so a state written for another set of fields is
                // refused and not shifted by one.
                if (t.size() != std::size(orbit_fields)) throw std::runtime_error("not a pickled Orbit");
                Orbit o{};
                size_t i = 0;
                for (const OrbitField& f : orbit_fields) o.*f.member = t[i++].cast<double>();
                return o;
            }));
}

void bind_flight(py::module_& m) {
    auto c = package_class<Flight>(m, "Flight", R"(One flight: its answers, its outcome and what it wrote; made by
    `ascent.fly` and `Session.fly`.

    outcome is "completed" (the flight reached its summary), "refused" (a
    turn time from 0 up to 1 s: the report's error line, no flight),
    "ended" (a negative turn time: the session closed), "stopped" (a
    run-time error, see `stop`) or "no_orbit" (the flight reached the
    bound of `ascent.max_steps` integration steps without reaching the
    target speed, see `no_orbit`; the session goes on).

    The summary values (`perigee_km`, ...) are floats, None unless the
    flight completed; `printed` maps each name to the text the report
    prints ("162.6"). `max_q_pa` and `max_accel_m_s2` are this flight's
    own (the report's summary holds the largest of the session);
    `printed_maxima` has them as its telemetry lines print them, to one
    decimal, also for a flight that stopped.

    `report` and `files` are the bytes of the report file and of the plot
    files and const_n.pas after a one-flight session closed with the
    answer -1 (`ascent.fly`); None for a flight of a `Session`, whose
    report and files the session holds.

    A summary-only flight (`ascent.fly(..., keep="summary")`, or a flight
    of a `Session(keep="summary")`) keeps its outcome, answers, stop,
    summary and printed_maxima: its telemetry and events are empty, its
    report and files None.
    )");
    c.def_property_readonly(
         "outcome", [](const Flight& f) { return std::string(outcome_name(f.outcome)); },
         "'completed', 'refused', 'ended', 'stopped' or 'no_orbit'.")
        .def_readonly("turn_time_s", &Flight::turn_time_s, "The turn time as stored [s].")
        .def_readonly("maxa_deg", &Flight::maxa_deg,
                      "The maximum angle of attack as stored [deg]; None when the flight stored none (a turn time "
                      "that flies no flight, a stop before the angle, or one that reading it raised).")
        .def_readonly("stop", &Flight::stop, "The run-time error stop, a Stop, or None.")
        .def_readonly("no_orbit", &Flight::no_orbit,
                      "Where the step bound ended the flight, a NoOrbit, or None unless the outcome is 'no_orbit'.")
        .def_readonly("summary", &Flight::summary, "The summary, a Summary; None unless the flight completed.")
        .def_readonly("orbit", &Flight::orbit,
                      "The orbit at the upper stage's cutoff, an Orbit; None unless the flight completed.");
    for (const schema::SummaryField& f : schema::summary_fields) {
        // The summary values are repeated as attributes of the flight itself, from the same table
        // as those of Summary, so that flight.perigee_km works whatever the outcome. Without a
        // summary they give None, where flight.summary.perigee_km would fail.
        const std::string doc = std::string(f.doc) + " [" + f.unit + "]. None unless the flight completed.";
        c.def_property_readonly(
            f.name,
            [member = f.member](const Flight& x) {
                return x.summary ? std::optional<double>(((*x.summary).*member).value) : std::nullopt;
            },
            doc.c_str());
    }
    c.def_property_readonly(
         "printed", [](const Flight& f) { return f.summary ? printed_of(*f.summary) : py::dict(); },
         "Summary value name -> the text the report prints; empty unless completed.")
        .def_property_readonly(
            "printed_maxima",
            [](const Flight& f) {
                // A fresh dict at each access, so changing it does not alter the flight.
                py::dict d;
                for (const auto& [name, text] : f.printed_maxima) d[py::str(name)] = text;
                return d;
            },
            "max_q_pa and max_accel_m_s2 -> this flight's largest dynamic pressure and thrust acceleration as its "
            "telemetry lines print them (one decimal); empty without a line.")
        .def_property_readonly(
            "mass_budget", [](const Flight& f) { return f.summary ? budget_of(*f.summary) : py::dict(); },
            "The upper stage's mass budget, as const_n.pas names it -> [kg]; empty unless completed.")
        .def_property_readonly(
            "telemetry", [](const Flight& f) -> Telemetry& { return f.telemetry.cast<Telemetry&>(); },
            py::return_value_policy::reference_internal, "The telemetry, a Telemetry.")
        .def_readonly("events", &Flight::events, "The events, a list of Event, in flight order.")
        .def_readonly("report", &Flight::report,
                      "The report file's bytes after a one-flight session (ascent.fly), else None.")
        .def_readonly("files", &Flight::files,
                      "File name -> bytes of speed.dat, height.dat, accel.dat, dynpres.dat and const_n.pas after a "
                      "one-flight session (ascent.fly), else None.")
        .def(
            "to_pandas", [](const Flight& f) { return f.telemetry.attr("to_pandas")(); },
            "The telemetry as a pandas DataFrame (see `Telemetry.to_pandas`).")
        .def(
            "plot",
            [](const py::object& f, bool events) {
                return py::module_::import("ascent.notebook").attr("plot_flight")(f, events);
            },
            py::arg("events") = true,
            "The flight page's panels (speed, altitude, acceleration, dynamic pressure against time) drawn with "
            "matplotlib, the events' times marked; returns the Figure. Needs matplotlib.")
        .def(
            "_repr_html_", [](const py::object& f) { return drawn_by("flight_html", f).cast<std::string>(); },
            "The flight as HTML for a notebook: outcome, orbit, SC_M, max q and a chart of altitude and speed.")
        .def("__repr__", &flight_repr)
        // Pickled whole, so that flights cross to the processes of a
        // process pool.
        .def(py::pickle(
            [](const Flight& f) {
                // The reader below takes the items by position, so a new one belongs at the end.
                // The outcome goes out as its name, which keeps the state independent of the
                // enumerators' numeric values. The telemetry object is pickled through its own
                // state.
                return py::make_tuple(outcome_name(f.outcome), f.turn_time_s, f.maxa_deg, f.stop, f.summary,
                                      f.printed_maxima, f.telemetry, f.events, f.report, f.files, f.orbit, f.no_orbit);
            },
            [](const py::tuple& t) {
                Flight f;
                f.outcome = outcome_named(t[0].cast<std::string>());
                f.turn_time_s = t[1].cast<double>();
                f.maxa_deg = t[2].cast<std::optional<double>>();
                f.stop = t[3].cast<std::optional<ascent::Stop>>();
                f.summary = t[4].cast<std::optional<ascent::Summary>>();
                f.printed_maxima = t[5].cast<std::vector<std::pair<std::string, std::string>>>();
                f.telemetry = t[6];
                f.events = t[7].cast<std::vector<ascent::Event>>();
                f.report = t[8].cast<std::optional<py::bytes>>();
                f.files = t[9].cast<std::optional<py::dict>>();
                f.orbit = t[10].cast<std::optional<ascent::Orbit>>();
                // A state of eleven items, without this last one, is accepted too and leaves
                // no_orbit empty.
                if (t.size() > 11) f.no_orbit = t[11].cast<std::optional<ascent::NoOrbit>>();
                return f;
            }));
}

// ---- a batch of flights ------------------------------------------------------

constexpr size_t summary_width = std::size(schema::summary_fields);
// The number of peak texts in a row, also used where keep_row gathers them.
constexpr size_t peak_width = std::size(schema::peak_fields);
// The texts a row keeps, in order: the summary's, the stop's last line's
// time and altitude, then the printed maxima.
constexpr size_t stop_texts = summary_width, peak_texts = summary_width + 2;
// With ten summary fields and two peaks, say, texts 0 to 9 are the summary's, 10 and 11 the last
// line's time and altitude, 12 and 13 the peaks, and the width is 14. keep_row has to add the
// texts in exactly this order, since each_value finds them by these indices.
constexpr size_t text_width = peak_texts + peak_width;

// What a batch keeps of a flight: a row of the table, its summary's values,
// its stop's last line and, one after the other in one string, their texts
// (a Summary would take three times the memory).
struct Row {
    ascent::Outcome outcome = ascent::Outcome::stopped;
    // This flag and the other has_ flags say which of the members below mean anything. A reader
    // must test the flag first: without it the number may be a filler 0 or, for the orbit, never
    // have been written.
    bool completed = false;
    bool has_stop_line = false;
    bool has_maxima = false; // a telemetry line was written
    int stop_code = 0;
    bool has_maxa = false;
    double turn_time_s = 0, maxa_deg = 0;
    double stop_time_s = 0, stop_altitude_m = 0;
    // Left uninitialised here. keep_row fills every entry, with 0 for a flight that did not
    // complete.
    double values[summary_width];
    // Sixteen bits keep the row small and limit its joined texts to 65535 characters, far above
    // what a few dozen short numbers need.
    uint16_t ends[text_width]; // where each text ends in texts
    std::string texts;
    bool has_orbit = false;
    // Written only when has_orbit is true.
    double orbit[std::size(orbit_fields)];

    // Each text begins where the one before it ends. With texts "162.6185.0" and ends 5 and 10,
    // text 0 is "162.6" and text 1 is "185.0". A missing text has the same end as its predecessor
    // and comes out empty. The view points into the row's string, so it must not outlive the row
    // or a change of its texts.
    std::string_view text(size_t k) const {
        const size_t start = k ? ends[k - 1] : 0;
        return std::string_view(texts).substr(start, ends[k] - start);
    }
};

// The row of a flight flown into r, its telemetry lines kept for the
// printed maxima.
void keep_row(Row& row, const ascent::FlightResult& r) {
    // Runs on the threads of a batch without the GIL, and therefore reads and writes C++ values
    // alone; nothing here may create or touch a Python object. The row is turned into Python
    // values later by each_value.
    row.outcome = r.outcome;
    row.turn_time_s = r.turn_time_s;
    row.maxa_deg = r.maxa_deg;
    row.has_maxa = r.has_maxa;
    row.stop_code = r.stop ? r.stop->code : 0;
    // A flight the bound ended gives its last line where a stop gives its.
    const ascent::NoOrbit* bound = r.no_orbit ? &*r.no_orbit : nullptr;
    // True for either way of ending early that has a last line to show. Below, the step bound is
    // asked first and the stop second.
    row.has_stop_line = (r.stop && r.stop->has_last_line) || bound;
    row.has_maxima = !r.telemetry.empty();
    row.completed = r.summary.has_value();
    std::string peaks[peak_width];
    // The total length is added up first so that the string is allocated once at its final size.
    // Large batches keep one such string for each flight, and growing it step by step would leave
    // spare capacity behind in each.
    size_t length = 0;
    if (row.has_maxima)
        for (size_t j = 0; j < peak_width; ++j) {
            peaks[j] = printed_peak(r.telemetry, schema::peak_fields[j].column);
            length += peaks[j].size();
        }
    if (row.completed)
        for (const schema::SummaryField& f : schema::summary_fields) length += ((*r.summary).*f.member).text.size();
    // The pointers are set exactly when has_stop_line is true, and they are followed under that
    // condition alone.
    const std::string* line_texts[2] = {nullptr, nullptr};
    if (bound) {
        line_texts[0] = &bound->time_text;
        line_texts[1] = &bound->altitude_text;
    } else if (row.has_stop_line) {
        line_texts[0] = &r.stop->time_text;
        line_texts[1] = &r.stop->altitude_text;
    }
    if (row.has_stop_line) length += line_texts[0]->size() + line_texts[1]->size();
    row.texts.clear();
    row.texts.reserve(length);
    size_t k = 0;
    // Appends one text and records where it ends; k then points at the next slot. Every slot has
    // to be passed, with an empty text for a missing value, or all the later texts would be read
    // from the wrong place.
    const auto add = [&](std::string_view text) {
        row.texts += text;
        row.ends[k++] = (uint16_t)row.texts.size();
    };
    for (const schema::SummaryField& f : schema::summary_fields) {
        // The summary's texts come first in the layout, so k is at the same time the index of the
        // value. The value has to be stored before add, which moves k on.
        row.values[k] = row.completed ? ((*r.summary).*f.member).value : 0;
        add(row.completed ? std::string_view(((*r.summary).*f.member).text) : std::string_view());
    }
    row.stop_time_s = bound ? bound->time_s : row.has_stop_line ? r.stop->time_s : 0;
    row.stop_altitude_m = bound ? bound->altitude_m : row.has_stop_line ? r.stop->altitude_m : 0;
    add(row.has_stop_line ? std::string_view(*line_texts[0]) : std::string_view());
    add(row.has_stop_line ? std::string_view(*line_texts[1]) : std::string_view());
    // The array of peaks has its full length even when no line was written, so this adds empty
    // texts in that case and fills the last of the ends.
    for (const std::string& text : peaks) add(text);
    row.has_orbit = r.orbit.has_value();
    if (r.orbit)
        for (size_t j = 0; j < std::size(orbit_fields); ++j) row.orbit[j] = (*r.orbit).*orbit_fields[j].member;
}

struct FlightTable {
    // One row for each plan, in the order of the plans and not in the order in which the threads
    // finished.
    std::vector<Row> rows;
};

// The name of a printed maximum's column: the largest of a telemetry
// column as its lines print it.
std::string line_text_name(const schema::PeakField& p) {
    // For the summary field max_q_pa this gives "max_q_pa_line_text". The ending "_text" matters:
    // table_arrays goes by it to store the column as text.
    return std::string(schema::field(p.summary).name) + "_line_text";
}

std::vector<std::string> table_columns() {
    // The names have to follow the order in which each_value hands out the values, as the two are
    // matched by counting alone. A column added here needs its value added there at the same
    // position.
    std::vector<std::string> names = {"turn_time_s", "maxa_deg",       "outcome",         "stop_code",
                                      "stop_time_s", "stop_time_text", "stop_altitude_m", "stop_altitude_text"};
    for (const schema::SummaryField& f : schema::summary_fields) {
        names.push_back(f.name);
        names.push_back(std::string(f.name) + "_text");
    }
    for (const schema::PeakField& p : schema::peak_fields) names.push_back(line_text_name(p));
    for (const OrbitField& f : orbit_fields) names.push_back(f.name);
    return names;
}

// Each value of a row in the order of table_columns, missing ones as
// no_value and no_text.
template <class Add> void each_value(const Row& r, const py::object& no_value, const py::object& no_text, Add add) {
    // Calls add once for each column, missing values included, so that a caller can count along
    // with table_columns. The turn time, the outcome, and the stop code exist for every flight;
    // the rest go through `value` or `text`, which put in the filler when the flag is false.
    add(py::float_(r.turn_time_s));
    const auto value = [&](bool has, double v) { add(has ? py::object(py::float_(v)) : no_value); };
    value(r.has_maxa, r.maxa_deg);
    add(py::str(outcome_name(r.outcome)));
    add(py::int_(r.stop_code));
    const auto text = [&](bool has, size_t k) { add(has ? py::object(py::str(r.text(k))) : no_text); };
    value(r.has_stop_line, r.stop_time_s);
    text(r.has_stop_line, stop_texts);
    value(r.has_stop_line, r.stop_altitude_m);
    text(r.has_stop_line, stop_texts + 1);
    for (size_t k = 0; k < summary_width; ++k) {
        // The number and its text alternate, as table_columns lists them, and both hang on the
        // flight having completed.
        value(r.completed, r.values[k]);
        text(r.completed, k);
    }
    for (size_t k = 0; k < peak_width; ++k) text(r.has_maxima, peak_texts + k);
    for (size_t k = 0; k < std::size(orbit_fields); ++k) value(r.has_orbit, r.orbit[k]);
}

// The column names as Python strings, made once: a table of thousands of
// rows is read a row at a time. Never destroyed, so that no Python object
// is released after the interpreter has ended.
const std::vector<py::str>& column_names() {
    // A static local is initialised at the first call. That call makes Python strings, so it needs
    // the GIL, which the functions that use the names hold. Every row dict then shares the same
    // key objects.
    static const std::vector<py::str>* names = [] {
        auto* n = new std::vector<py::str>;
        for (const std::string& name : table_columns()) n->emplace_back(name);
        return n;
    }();
    return *names;
}

// One row as Python values: None for a value the flight has not (a summary
// value or an orbit's unless it completed, a stop's line without one, the
// printed maxima without a telemetry line).
py::dict row_dict(const Row& r) {
    py::dict d;
    const std::vector<py::str>& names = column_names();
    size_t i = 0;
    // The counter starts at 0 for each row and goes up with each value, which pairs the k-th value
    // with the k-th name.
    each_value(r, py::none(), py::none(), [&](py::object v) { d[names[i++]] = std::move(v); });
    return d;
}

// The columns as lists, missing values as NaN and "" (for arrays) or None.
py::dict table_lists(const FlightTable& t, bool for_arrays) {
    const py::object no_value = for_arrays ? py::object(py::float_(NAN)) : py::object(py::none());
    const py::object no_text = for_arrays ? py::object(py::str("")) : py::object(py::none());
    const std::vector<py::str>& names = column_names();
    // Every element is constructed separately, so each column gets an empty list of its own and
    // not one list shared by all.
    std::vector<py::list> columns(names.size());
    for (const Row& r : t.rows) {
        size_t i = 0;
        // One pass over the rows fills all columns at once. The lists come out equally long
        // because each_value hands out a value for every column of every row.
        each_value(r, no_value, no_text, [&](py::object v) { columns[i++].append(std::move(v)); });
    }
    py::dict d;
    for (size_t i = 0; i < names.size(); ++i) d[names[i]] = columns[i];
    return d;
}

py::dict table_arrays(const FlightTable& t) {
    py::module_ numpy = optional_module("numpy", "FlightTable.to_numpy");
    py::dict d;
    for (const auto& [name, values] : table_lists(t, true)) {
        const std::string n = name.cast<std::string>();
        // The column's kind is read from its name: "perigee_km_text" and "outcome" are text,
        // "perigee_km" is not. A new text column therefore needs a name that ends in "_text", or
        // numpy would be asked to turn its strings into floats.
        const bool text = n == "outcome" || (n.size() > 5 && n.compare(n.size() - 5, 5, "_text") == 0);
        // Stated outright and not left to numpy to infer, because a table without rows gives it
        // nothing to infer from, and every column, the texts too, would become float64.
        const char* dtype = n == "stop_code" ? "int64" : text ? "str" : "float64";
        d[name] = numpy.attr("array")(values, py::arg("dtype") = dtype);
    }
    return d;
}

void bind_table(py::module_& m) {
    package_class<FlightTable>(m, "FlightTable", R"(The flights of a batch (`ascent.fly_many`), one row per plan in
    the plans' order.

    Columns: turn_time_s and maxa_deg (the answers as stored, maxa_deg
    None without an angle stored, as `Flight.maxa_deg`), outcome
    ('completed', 'refused', 'ended', 'stopped' or 'no_orbit'), stop_code
    (the run-time error, 0 without one), the time and altitude of the last
    telemetry line before the stop (or the step bound, for 'no_orbit') and
    their texts as that line prints them
    (`stop_time_s`, `stop_time_text`, `stop_altitude_m`,
    `stop_altitude_text`, as `Stop` has them), then each summary value as
    the flight's summary holds it (`perigee_km`, ...) beside the text the
    report prints (`perigee_km_text`, ...), then the flight's largest
    dynamic pressure and thrust acceleration as its telemetry lines print
    them (`max_q_pa_line_text`, `max_accel_m_s2_line_text`, as
    `Flight.printed_maxima` has them, also for a flight that stopped), then
    the orbit at cutoff (`radius_m`, `inertial_speed_m_s`, ...
    `earth_radius_m`, as `Flight.orbit` names them). A row is a dict of
    them: a summary or orbit value and its text None unless the flight
    completed, the stop's None without a line before a stop, the printed
    maxima None without any telemetry line.
    )")
        .def_property_readonly(
            "columns", [](const FlightTable&) { return py::tuple(py::cast(table_columns())); },
            "The column names, in order.")
        .def("__len__", [](const FlightTable& t) { return t.rows.size(); })
        .def(
            "__getitem__",
            [](const FlightTable& t, py::ssize_t i) {
                // Negative indices count from the end as in a list: with 3 rows, -1 becomes 2,
                // while -4 becomes -1 and is out of range. The signed type is needed for that
                // second test.
                const py::ssize_t n = (py::ssize_t)t.rows.size();
                if (i < 0) i += n;
                if (i < 0 || i >= n) throw py::index_error("FlightTable index out of range");
                return row_dict(t.rows[(size_t)i]);
            },
            py::arg("index"), "The row of a plan, as a dict of the columns.")
        .def(
            "__iter__",
            [](const FlightTable& t) {
                // All row dicts are made before the iteration starts, so this takes memory for the
                // whole table; indexing makes one row at a time.
                py::list rows;
                for (const Row& r : t.rows) rows.append(row_dict(r));
                return py::iter(rows);
            },
            "The rows, in the plans' order.")
        .def(
            "column",
            [](const FlightTable& t, const std::string& name) {
                // Builds every column to hand out one of them, so a caller who needs several is
                // better served by to_numpy or to_pandas than by repeated calls.
                py::dict d = table_lists(t, false);
                if (!d.contains(name))
                    throw py::key_error(py::repr(py::str(name)).cast<std::string>() + " is not a column");
                return d[py::str(name)].cast<py::list>();
            },
            py::arg("name"), "One column as a list, None for a value of a flight that did not complete.")
        .def("to_numpy", &table_arrays,
             "The columns as a dict of numpy arrays: float64 for values (NaN unless the flight completed), int64 "
             "for stop_code, str for outcome and the texts (\"\" unless the flight completed). Needs numpy.")
        .def(
            "to_pandas",
            [](const FlightTable& t) {
                // The explicit columns keep the table's order, and they give a table without rows
                // its column names as well.
                py::module_ pandas = optional_module("pandas", "FlightTable.to_pandas");
                return pandas.attr("DataFrame")(table_arrays(t), py::arg("columns") = table_columns());
            },
            "The table as a pandas DataFrame, one row per plan (see `to_numpy`). Needs pandas.")
        .def(
            "_repr_html_", [](const py::object& t) { return drawn_by("table_html", t).cast<std::string>(); },
            "The flights as an HTML table for a notebook, the first and last rows of a large batch.")
        .def("__repr__", [](const FlightTable& t) {
            // Indexed by the numeric value of the outcome, so it needs one slot for each
            // enumerator; another outcome would need a longer array and a place in the list below.
            size_t count[5] = {};
            for (const Row& r : t.rows) ++count[(int)r.outcome];
            std::string text = "<FlightTable: " + std::to_string(t.rows.size()) + " flights";
            // Becomes a comma after the first count. Five flights with one stopped read
            // "<FlightTable: 5 flights: 4 completed, 1 stopped>", and an empty table
            // "<FlightTable: 0 flights>".
            const char* sep = ": ";
            for (ascent::Outcome o : {ascent::Outcome::completed, ascent::Outcome::no_orbit, ascent::Outcome::stopped,
                                      ascent::Outcome::refused, ascent::Outcome::ended})
                if (count[(int)o]) {
                    text += sep + std::to_string(count[(int)o]) + " " + outcome_name(o);
                    sep = ", ";
                }
            return text + ">";
        });
}

// The package hands over a float or a str it has checked.
ascent::Number number_of(py::handle h) {
    if (py::isinstance<py::str>(h)) return ascent::Number(h.cast<std::string>());
    return ascent::Number(h.cast<double>());
}

[[noreturn]] void raise_os_error(int error) {
    // PyErr_SetFromErrno reads errno itself, and the calls made between the failure and this point
    // may have overwritten it. Callers therefore save the code and pass it in. The GIL must be
    // held here.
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
    // Descriptor 7 gives "/proc/self/fd/7". The name is good only while that descriptor stays
    // open, so the caller has to keep it open until the flight has read the profile.
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat by_name, by_fd;
    if (fstat(fd, &by_fd) != 0) raise_os_error(errno);
    // Equal device and inode numbers show that the name leads to the very file behind the
    // descriptor. Where /proc is not mounted, stat fails and the same error tells the user what to
    // do instead.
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
    // The three kinds are told apart by type. An int yields a name that refers to the caller's
    // descriptor, so the caller must not close it before the flight; the other two kinds depend on
    // nothing outside the Profile.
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
    // The code in the second place decides what the first means: a value is there only with 0.
    // That lets the package choose its own exception or message for each case.
    if (r.stop) return py::make_tuple(py::none(), r.stop->code);
    return py::make_tuple(r.value, 0);
}

// Flights that keep only what the summary needs: the report and the files
// go nowhere (still as a report file would have them, so that the summary
// holds the extremes a report file's does). The telemetry lines are kept,
// as numbers, only where the printed maxima are wanted.
ascent::SessionOptions summary_only(ascent::Profile profile, bool maxima) {
    // The vehicle is not set here, so it stays the options' default until the caller assigns
    // another.
    ascent::SessionOptions o;
    o.profile = std::move(profile);
    o.report = ascent::ReportTo::none;
    o.files = ascent::FilesTo::none;
    o.telemetry = maxima;
    return o;
}

// A descriptor, closed with its owner.
struct Descriptor {
    // -1 stands for no descriptor, and the destructor passes over it.
    explicit Descriptor(int f = -1) : fd(f) {}
    // The source is left with -1, so the descriptor is closed once, by the final owner. Copying is
    // ruled out because a move constructor is declared.
    Descriptor(Descriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    // Assigning would have to close the descriptor already held; without it, an owner keeps one
    // number for life, which the session's profile name depends on.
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
    // Held for the length of each call on the session, so a second thread waits for its turn
    // instead of flying into a flight under way.
    std::mutex busy;
    const Keep keep;
    // For a profile file: the session's own descriptor, by whose name its
    // flights read the profile (see descriptor_name). Every flight points
    // it at the file the package has just opened and checked, so that a
    // session reads its file anew at each flight as the program does.
    Descriptor profile;
    // Declared after the descriptor and so destroyed before it: the file behind the profile's name
    // stays open for as long as the session exists.
    ascent::Session session;
};

// Runs f on the session once no other thread flies it, without holding
// the GIL meanwhile; f returns C++ values, converted after.
template <class F> auto locked(PySession& s, F f) {
    // The order matters. On return the mutex is released first and the GIL taken back after it, so
    // no thread waits for the GIL while it holds the mutex. The other way round, one thread could
    // hold the GIL and wait for the mutex while another held the mutex and waited for the GIL, and
    // both would hang.
    py::gil_scoped_release free;
    std::lock_guard<std::mutex> lock(s.busy);
    return f(s.session);
}

// keep_summary_only: a session whose report and files go nowhere, its
// flights keeping what a summary-only flight keeps.
std::unique_ptr<PySession> new_session(py::object profile, bool keep_summary_only, const ascent::Vehicle& vehicle) {
    const bool file = py::isinstance<py::int_>(profile);
    // The session duplicates the descriptor, so the package can close its own at any time. The
    // copy gets the lowest free number and is closed on exec, so that child programs do not
    // inherit it.
    Descriptor own(file ? fcntl(profile.cast<int>(), F_DUPFD_CLOEXEC, 0) : -1);
    if (file && own.fd < 0) raise_os_error(errno);
    // The name is built from the session's own descriptor and not from the one passed in. Moving
    // the Descriptor into the session below keeps its number, so the name remains right.
    ascent::Profile p = file ? ascent::Profile::file(descriptor_name(own.fd)) : profile_of(profile);
    ascent::SessionOptions o;
    if (keep_summary_only)
        o = summary_only(std::move(p), true);
    else
        o.profile = std::move(p);
    // Set after the branch because both ways of filling the options leave the vehicle at its
    // default.
    o.vehicle = vehicle;
    return std::make_unique<PySession>(std::move(o), std::move(own), keep_summary_only ? Keep::summary : Keep::all);
}

// profile: the descriptor of the session's profile file, opened and
// checked for this flight, or None for a profile in memory.
Flight session_fly(PySession& s, py::object turn_time, py::object maxa, py::object profile) {
    // The answers are converted while the GIL is still held, since the lambda below runs without
    // it and must not touch Python objects.
    const ascent::Number t = number_of(turn_time), a = number_of(maxa);
    const int checked = profile.is_none() ? -1 : profile.cast<int>();
    // Carries the failure out of the lambda. Raising a Python exception needs the GIL, so the code
    // is only noted there, and the empty result returned with it is discarded.
    int error = 0;
    ascent::FlightResult r = locked(s, [&](ascent::Session& x) {
        // Only now, with no flight of the session under way.
        if (checked >= 0 && dup3(checked, s.profile.fd, O_CLOEXEC) < 0) {
            error = errno;
            return ascent::FlightResult{};
        }
        // dup3 has by now put the checked file behind the session's existing descriptor number.
        // The path in the profile does not change, yet opening it reads the new file. With a
        // profile in memory there was nothing to replace.
        return x.fly(t, a);
    });
    if (error) raise_os_error(error);
    return flight_of(r, s.keep, false);
}

void session_close(PySession& s) {
    // Waits for a flight under way to finish, as every call through locked does.
    locked(s, [](ascent::Session& x) { x.close(); });
}

Flight fly(py::object turn_time, py::object maxa, py::object profile, bool keep_summary_only,
           const ascent::Vehicle& vehicle) {
    // Everything that comes from Python is converted before the GIL is let go. The vehicle is read
    // by reference without the GIL, which works because the caller's argument keeps it alive and a
    // Vehicle does not change.
    const ascent::Number t = number_of(turn_time), a = number_of(maxa);
    ascent::Profile p = profile_of(profile);
    if (keep_summary_only) {
        // The telemetry buffer, reused by the thread's next summary-only
        // flight.
        thread_local ascent::FlightResult r;
        {
            // The inner block ends the release of the GIL before flight_of, which makes Python
            // objects.
            py::gil_scoped_release free;
            ascent::SessionOptions o = summary_only(std::move(p), true);
            o.vehicle = vehicle;
            ascent::fly(t, a, o, r);
        }
        return flight_of(r, Keep::summary, false);
    }
    // A full flight gets a result of its own, because its rows, events, report, and files all go
    // out to the caller.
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
    struct Plan {
        ascent::Number turn_time, maxa;
        // An index and not a pointer, because the vector of options grows while the plans are read
        // and may move its elements.
        size_t profile;
    };
    std::vector<Plan> flights;
    std::vector<ascent::SessionOptions> profiles;
    // Keyed by the identity of the two objects, not by their values, so two equal but separate
    // vehicles get two entries. The addresses stay meaningful because the plans hold the objects
    // while this loop runs.
    std::map<std::pair<PyObject*, PyObject*>, size_t> seen;
    flights.reserve(plans.size());
    for (py::handle plan : plans) {
        const py::tuple p = plan.cast<py::tuple>();
        const py::object profile = p[2], vehicle = p[3];
        // Offers the index that the next entry will get; for a pair seen before, nothing is
        // inserted and the old index comes back. Plans with profiles A, B, A and one vehicle get
        // the indices 0, 1, 0, and two sets of options are made.
        auto [at, fresh] = seen.try_emplace({profile.ptr(), vehicle.ptr()}, profiles.size());
        if (fresh) {
            // The telemetry lines, for the printed maxima.
            profiles.push_back(summary_only(profile_of(profile), true));
            if (!vehicle.is_none()) profiles.back().vehicle = vehicle.cast<const ascent::Vehicle&>();
        }
        flights.push_back({number_of(p[0]), number_of(p[1]), at->second});
    }
    FlightTable table;
    // All rows exist before the first thread starts. Each thread writes the row whose number it
    // drew and no other, so the rows need no lock, and the vector never moves.
    table.rows.resize(flights.size());
    // Not more threads than flights, and at least one: 8 threads for 3 flights give 3, and a
    // request for 0 gives 1. An empty batch also starts one, which finds nothing to do.
    const size_t workers = std::max<size_t>(1, std::min<size_t>((size_t)std::max(threads, 1), flights.size()));
    // The number of the next plan to fly. fetch_add gives each number to one thread, which spreads
    // long and short flights without dividing the batch beforehand.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable ended;
    // Threads that have been counted in and not yet finished. It is read and changed under `lock`,
    // as is `failure`.
    size_t running = 0;
    std::exception_ptr failure;
    const auto work = [&] {
        // One result per thread, its buffers reused from flight to flight.
        ascent::FlightResult r;
        try {
            // The stop flag is read before a number is drawn, never between drawing and flying. So
            // every number handed out is flown to its end, unless a flight throws, and the flown
            // rows form an unbroken run from 0.
            for (size_t i; !stop && (i = next.fetch_add(1)) < flights.size();) {
                const Plan& plan = flights[i];
                ascent::fly(plan.turn_time, plan.maxa, profiles[plan.profile], r);
                keep_row(table.rows[i], r);
            }
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            // An exception that left the thread's function would end the whole process, so it is
            // kept and thrown again by the calling thread. The first one is kept and later ones
            // are dropped.
            if (!failure) failure = std::current_exception();
            stop = true;
        }
        // Reached after an exception too, so the count falls to 0 in every case and the caller
        // stops waiting. The lock taken in the handler above has been released by then.
        std::lock_guard<std::mutex> held(lock);
        --running;
        ended.notify_all();
    };
    // The batch flies on threads of its own while this one, the caller's,
    // looks for a signal every tenth of a second: Python runs its handlers
    // (KeyboardInterrupt for Ctrl-C) only when asked, in the main thread.
    std::optional<py::error_already_set> signalled;
    {
        py::gil_scoped_release free;
        std::vector<std::thread> pool;
        // A thread the system will not start leaves the batch to the
        // others, or to this thread: the rows are the same.
        try {
            for (size_t k = 0; k < workers; ++k) {
                {
                    // Counted before the thread exists. Counted by the thread itself, the number
                    // could still be 0 when the caller first looks, and it would take the batch
                    // for finished.
                    std::lock_guard<std::mutex> held(lock);
                    ++running;
                }
                try {
                    pool.emplace_back(work);
                } catch (...) {
                    // This thread never started and will not count itself out, so the caller does
                    // it; otherwise the wait below would never end.
                    std::lock_guard<std::mutex> held(lock);
                    --running;
                    throw;
                }
            }
        } catch (const std::system_error&) {
        }
        if (pool.empty()) {
            // Without any other thread the caller flies the batch itself. `work` counts down at
            // its end, so the count is set to 1 first. No lock is needed, as nothing runs beside
            // it.
            running = 1;
            work();
        }
        std::unique_lock<std::mutex> held(lock);
        // Returns true as soon as the last thread has counted itself out, and false after a tenth
        // of a second, which is when the body looks for a signal.
        while (!ended.wait_for(held, std::chrono::milliseconds(100), [&] { return running == 0; })) {
            // Let go before asking for the GIL, which may take a while when other Python threads
            // are busy; a worker that finishes meanwhile needs this lock to count itself out.
            held.unlock();
            {
                py::gil_scoped_acquire python;
                // After the first signal no more are looked for: the exception is already held,
                // and the loop only waits for the flights under way to end.
                if (!signalled && PyErr_CheckSignals() != 0) {
                    // Takes the pending Python error over into a C++ object, so the interpreter
                    // has no error set while the threads finish. Setting `stop` keeps them from
                    // drawing further plans.
                    signalled.emplace();
                    stop = true;
                }
            }
            held.lock();
        }
        held.unlock();
        // The threads use variables on this function's stack, so all of them must have ended
        // before it returns or throws.
        for (std::thread& t : pool) t.join();
    }
    // A failed flight takes precedence over a signal, and no table goes with it, because the rows
    // may have a gap where the flight failed.
    if (failure) std::rethrow_exception(failure);
    // The counter can run past the end, since each thread draws once more to learn that nothing is
    // left: 10 flights on 4 threads can leave it at 14, hence the smaller of the two. Interrupted
    // after 6 draws, it leaves rows 0 to 5, all of them flown.
    if (signalled) {
        // Every plan before the first left unflown was flown whole.
        table.rows.resize(std::min(next.load(), flights.size()));
        // The table is hung on the exception itself, so that a caller who catches the interrupt
        // can still use the flights already flown.
        signalled->value().attr("table") = py::cast(std::move(table));
        throw *signalled;
    }
    return table;
}

} // namespace

PYBIND11_MODULE(_ascent, m) {
    m.doc() = "The flight engine of the ascent package; use the package, not this module.";
    // Order matters here: pybind11 writes a function's signature when the function is bound, and a
    // type not yet registered would appear in it under its C++ name. So the parts come before
    // Flight, and Vehicle before the Session that takes one.
    bind_column<double>(m, "Numbers");
    bind_column<bool>(m, "Flags");
    bind_stop(m);
    bind_no_orbit(m);
    bind_event(m);
    bind_telemetry(m);
    bind_summary(m);
    bind_vehicle(m);
    bind_orbit(m);
    bind_flight(m);
    bind_table(m);
    // Bound directly and not as a package class. It holds a mutex and can be neither copied nor
    // moved, so it has no pickled state and is not passed to whole_objects. `stop`, `report`, and
    // `files` fetch C++ values under the session's lock and convert them once the GIL is back.
    py::class_<PySession>(m, "Session")
        .def(py::init(&new_session), py::arg("profile"), py::arg("summary_only"), py::arg("vehicle"))
        .def("fly", &session_fly, py::arg("turn_time"), py::arg("maxa"), py::arg("profile"))
        .def("close", &session_close)
        .def("is_open", [](PySession& s) { return locked(s, [](ascent::Session& x) { return x.is_open(); }); })
        .def("stop", [](PySession& s) { return locked(s, [](ascent::Session& x) { return x.stop(); }); })
        .def("report", [](PySession& s) { return py::bytes(locked(s, [](ascent::Session& x) { return x.report(); })); })
        .def("files", [](PySession& s) { return files_of(locked(s, [](ascent::Session& x) { return x.files(); })); });
    // Runs after all the classes have been bound, because whole_objects looks at the methods a
    // class already has. The lambdas are called later, each time an object is made, and not during
    // import.
    whole_objects<Column<double>>(m, "Numbers", [] { return Column<double>{}; });
    whole_objects<Column<bool>>(m, "Flags", [] { return Column<bool>{}; });
    whole_objects<ascent::Stop>(m, "Stop", [] { return ascent::Stop{}; });
    whole_objects<ascent::NoOrbit>(m, "NoOrbit", [] { return ascent::NoOrbit{}; });
    whole_objects<ascent::Event>(
        m, "Event",
        [] {
            return ascent::Event{0, "", 0};
        },
        "__init__(self, time_s: float, name: str, row: int) -> None");
    // Built by telemetry_of and not as Telemetry{}, whose columns would be null objects: __new__
    // reads the default's state, and that casts every column.
    whole_objects<Telemetry>(m, "Telemetry", [] { return telemetry_of({}); });
    whole_objects<ascent::Summary>(m, "Summary", [] { return ascent::Summary{}; });
    // Vehicle gives both signatures, since its constructor takes keywords and its state is a dict
    // where the other classes use a tuple.
    whole_objects<ascent::Vehicle>(
        m, "Vehicle", [] { return ascent::Vehicle{}; }, "__init__(self, **kwargs) -> None",
        "__setstate__(self, arg0: dict) -> None");
    whole_objects<ascent::Orbit>(m, "Orbit", [] { return ascent::Orbit{}; });
    whole_objects<Flight>(m, "Flight", [] {
        // A default flight needs a real, empty Telemetry, since the `telemetry` getter casts what
        // it finds and a null object would fail there.
        Flight f;
        f.telemetry = py::cast(telemetry_of({}));
        return f;
    });
    whole_objects<FlightTable>(m, "FlightTable", [] { return FlightTable{}; });
    m.def("fly", &fly, py::arg("turn_time"), py::arg("maxa"), py::arg("profile"), py::arg("summary_only"),
          py::arg("vehicle"));
    m.def("fly_many", &fly_many, py::arg("plans"), py::arg("threads"));
    m.def("read_number", &read_number, py::arg("text"));
    m.def("shipped_profile", [] {
        // Reaches Python as a list of (t, F) tuples, the same form that profile_of accepts as
        // records, so the list can be changed and flown.
        std::vector<std::pair<double, double>> records;
        for (const ascent::ThrustRecord& r : ascent::shipped_thrust()) records.emplace_back(r.t_s, r.F_N);
        return records;
    });
    m.def("build_id", [] { return std::string(ascent::build_id()); });
    m.attr("version") = ASCENT_VERSION;
    m.attr("max_steps") = ascent::max_steps;
    // The names, units and descriptions of the result's values, from their
    // one table in the flight core, for the package's attributes.
    py::list summary_fields, telemetry_fields;
    for (const schema::SummaryField& f : schema::summary_fields)
        summary_fields.append(py::make_tuple(f.name, f.unit, f.doc));
    for (const schema::TelemetryField& f : schema::telemetry_fields)
        telemetry_fields.append(py::make_tuple(f.name, f.unit, f.doc));
    m.attr("summary_fields") = py::tuple(summary_fields);
    m.attr("telemetry_fields") = py::tuple(telemetry_fields);
    py::list fields;
    // Its values go out as the fourth item of each entry, the default of that field, an int or a
    // float as value_of makes it.
    const ascent::Vehicle standard;
    for (const VehicleField& f : vehicle_fields)
        fields.append(py::make_tuple(f.name, f.unit, f.doc, value_of(standard, f)));
    m.attr("vehicle_fields") = py::tuple(fields);
    // The vehicle's constants that the Python tools need too, from their
    // one home in the flight core.
    m.attr("t_separation_s") = (double)ascent::core::t_separation;
    m.attr("g_launch_m_s2") = ascent::core::gL;
}
