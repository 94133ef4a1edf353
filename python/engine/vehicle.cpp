// Vehicle: a frozen record of every value of the vehicle an engineer may
// change, named and documented from the library's table.
#include "binding.h"

namespace ascent_py {

namespace {

using ascent::VehicleField;

// Makes the vehicle a frozen Python record whose constructor, attributes, comparison, hash, repr
// and pickling are loops over the library's field table. New values enter through set_field, which
// checks the Python type and converts, and are written to a copy, so an existing vehicle is not
// altered. The repr and the pickle keep just the differences from a default-constructed vehicle.
// Whether a vehicle can fly is a separate question, answered by the check methods and not on
// construction.
const std::vector<VehicleField>& vehicle_fields = ascent::vehicle_fields();

// A table entry must have exactly one of its two member pointers set, real for a double or whole
// for an int; the null one tells which kind it is. This function tests real and set_field tests
// whole, so an entry with both or neither would be treated inconsistently.
py::object value_of(const ascent::Vehicle& v, const VehicleField& f) {
    return f.real ? py::object(py::float_(v.*f.real)) : py::object(py::int_(v.*f.whole));
}

// An unknown name raises TypeError worded like Python's own for a bad keyword, with `what` as the
// name of the call.
const VehicleField& vehicle_field(const std::string& name, const char* what) {
    for (const VehicleField& f : vehicle_fields)
        if (name == f.name) return f;
    throw py::type_error(std::string(what) + " got an unexpected keyword argument '" + name + "'");
}

// A real field takes an int or a float (not a bool, not a str), a whole one
// an int that an int holds, or a float without a fraction (3831.0).
void set_field(ascent::Vehicle& v, const VehicleField& f, py::handle value) {
    // Python's bool is a subclass of int and would pass the index check below, so it is detected
    // first and refused for both kinds of field.
    const bool is_bool = py::isinstance<py::bool_>(value);
    if (f.whole) {
        // is_integer is called only on floats, thanks to the short circuit. It is false for NaN
        // and the infinities, so these are refused along with fractions such as 3831.5.
        const bool whole_float = PyFloat_Check(value.ptr()) && value.attr("is_integer")().cast<bool>();
        if (PyFloat_Check(value.ptr()) && !whole_float)
            throw py::value_error(std::string("vehicle ") + f.name + ": expected a whole number of kg, not " +
                                  py::repr(value).cast<std::string>());
        // PyIndex_Check also admits integer types other than int, such as numpy's, which a plain
        // test for int would turn away.
        if (is_bool || !(PyIndex_Check(value.ptr()) || whole_float))
            throw py::type_error(std::string("vehicle ") + f.name + ": expected an int, not " +
                                 py::str(value.get_type().attr("__name__")).cast<std::string>());
        // The value first becomes a Python integer of unlimited size, and the limits are compared
        // as Python integers too. A number such as 2147483648 is thus reported as out of range,
        // where int has 32 bits, before it reaches the cast.
        const py::int_ x(py::reinterpret_borrow<py::object>(value));
        if (x < py::int_(std::numeric_limits<int>::min()) || x > py::int_(std::numeric_limits<int>::max()))
            throw py::value_error(std::string("vehicle ") + f.name + ": " + py::repr(x).cast<std::string>() +
                                  " is out of range");
        v.*f.whole = x.cast<int>();
        return;
    }
    // The type is tested before the conversion because Python's float() would also parse a string
    // such as "1.5". NaN and infinity are floats and pass at this point.
    if (is_bool || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr())))
        throw py::type_error(std::string("vehicle ") + f.name + ": expected a float, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
    v.*f.real = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// The vehicle is taken by value and the changes go into that copy. If a later keyword is refused,
// the exception discards the copy and the caller's vehicle keeps its values.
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
    // The reference for comparison is built from the member defaults on each call, the same
    // starting point that the constructor and unpickling use.
    const ascent::Vehicle standard;
    py::dict d;
    for (const VehicleField& f : vehicle_fields)
        if (!same_field(v, standard, f)) d[f.name] = value_of(v, f);
    return d;
}

// Because a NaN field differs from itself, a vehicle holding one is not equal even to itself, and
// changes_of reports that field.
bool vehicles_equal(const ascent::Vehicle& a, const ascent::Vehicle& b) {
    for (const VehicleField& f : vehicle_fields)
        if (!same_field(a, b, f)) return false;
    return true;
}

} // namespace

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
    c.def(py::init([](const py::kwargs& changes) { return changed(Vehicle{}, changes, "Vehicle()"); }));
    for (const VehicleField& f : vehicle_fields) {
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        // The kind is settled once at binding, and the two branches capture pointers of different
        // types, so Python gets a float from a real field and an int from a whole one.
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
            "_engine_check", [](const Vehicle& v) { ascent::check_vehicle(v); },
            "The engine's own check, as check() but naming no field of a value computed beyond range.")
        .def(
            "__eq__",
            [](const Vehicle& v, const py::object& other) {
                // The type test comes first, so comparing with an unrelated object gives False and
                // the cast is reached only for a Vehicle.
                return py::isinstance<Vehicle>(other) && vehicles_equal(v, other.cast<const Vehicle&>());
            },
            py::arg("other"))
        .def("__hash__",
             [](const Vehicle& v) {
                 // The hash covers the same fields that equality compares, so equal vehicles hash
                 // alike; 0.0 and -0.0 satisfy both, since Python hashes them the same. A field
                 // left out of vehicles_equal must be left out here as well.
                 py::list values;
                 for (const VehicleField& f : vehicle_fields) values.append(value_of(v, f));
                 return py::hash(py::tuple(values));
             })
        .def("__repr__",
             [](const Vehicle& v) {
                 std::string text = "Vehicle(";
                 const char* sep = "";
                 // Only changed fields are printed, in table order and as keyword arguments, so
                 // the default vehicle reads "Vehicle()".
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
                            // Fields absent from the pickle take the defaults of the build that
                            // reads it, so a changed default also changes what older pickles
                            // restore. Names are looked up in the present table, and one that has
                            // been renamed or removed raises TypeError.
                            Vehicle v;
                            for (const auto& [key, value] : changes)
                                set_field(v, vehicle_field(key.cast<std::string>(), "Vehicle"), value);
                            return v;
                        }));
}

} // namespace ascent_py
