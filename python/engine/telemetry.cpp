// Telemetry: a flight's telemetry lines as columns of numbers.
#include "binding.h"

namespace ascent_py {

// Turns telemetry rows into one contiguous array per field, each owned by a Python object, and
// lends them out as memoryviews that numpy can wrap without copying. The columns follow the
// library's telemetry field table, with the `replaced` flags last; names, attributes, exports and
// pickles rely on that order. Rows enter through telemetry_of or through unpickling, which both
// fill the columns and the row count. Optional packages are fetched through the Python package's
// own helper, which is told the module and the feature that wants it.
py::module_ optional_module(const char* name, const char* user) {
    return py::module_::import("ascent").attr("_optional")(name, user).cast<py::module_>();
}

namespace {

// Copies the array's memory as it stands, so the bytes have the element size and byte order of the
// machine that wrote them.
template <class T> py::bytes bytes_of(const Column<T>& c) {
    return py::bytes(reinterpret_cast<const char*>(c.values.get()), c.n * sizeof(T));
}

// The inverse of bytes_of: the element count comes from the byte length, so 24 bytes read as
// 8-byte doubles give 3 values. The caller must name the type that was written, as the bytes do
// not record it.
template <class T> Column<T> column_of(const py::bytes& b) {
    const std::string data = b;
    const size_t n = data.size() / sizeof(T);
    Column<T> c{std::make_unique<T[]>(n), n};
    std::memcpy(c.values.get(), data.data(), n * sizeof(T));
    return c;
}

constexpr size_t telemetry_width = ascent::telemetry_value_count;

std::vector<std::string> telemetry_names() {
    std::vector<std::string> names;
    for (const ascent::TelemetryField& f : ascent::telemetry_fields()) names.push_back(f.name);
    // This name must stay last, because the flags are stored after the fields' columns, at index
    // telemetry_width.
    names.push_back("replaced");
    return names;
}

} // namespace

Telemetry telemetry_of(const std::vector<ascent::TelemetryRow>& rows) {
    Telemetry t;
    const size_t n = t.n = rows.size();
    size_t i = 0;
    // Each pass gathers one member from all the rows, turning the array of records into columns.
    // The index i is left at the slot after the last field, where the flags go.
    for (const ascent::TelemetryField& f : ascent::telemetry_fields()) {
        Column<double> c{std::make_unique<double[]>(n), n};
        for (size_t k = 0; k < n; ++k) c.values[k] = rows[k].*f.member;
        // Moving the column into a Python object hands over its buffer without a copy. A
        // memoryview holds a reference to that object, so a view stays valid after the Telemetry
        // itself is gone.
        t.columns[i++] = py::cast(std::move(c));
    }
    Column<bool> replaced{std::make_unique<bool[]>(n), n};
    for (size_t k = 0; k < n; ++k) replaced.values[k] = rows[k].replaced;
    t.columns[i] = py::cast(std::move(replaced));
    return t;
}

namespace {

// The position found here is also the index into Telemetry's columns, since both follow the field
// table. An unknown name raises KeyError with the list of valid names.
size_t telemetry_index(const std::string& name) {
    const std::vector<std::string> names = telemetry_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    throw py::key_error(py::repr(py::str(name)).cast<std::string>() + " is not a telemetry column; they are " + all);
}

py::dict telemetry_arrays(const Telemetry& t) {
    py::module_ numpy = optional_module("numpy", "Telemetry.to_numpy");
    py::dict d;
    const std::vector<std::string> names = telemetry_names();
    for (size_t i = 0; i < names.size(); ++i)
        d[py::str(names[i])] = numpy.attr("asarray")(py::memoryview(t.columns[i]));
    return d;
}

} // namespace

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
    size_t i = 0;
    for (const ascent::TelemetryField& f : ascent::telemetry_fields()) {
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        // The index is captured by value, which gives each getter its own column. Captured by
        // reference, the getters would refer to a local variable that is gone after binding.
        c.def_property_readonly(
            f.name, [i](const Telemetry& t) { return py::memoryview(t.columns[i]); }, doc.c_str());
        ++i;
    }
    c.def_property_readonly(
        "replaced", [i](const Telemetry& t) { return py::memoryview(t.columns[i]); },
        "True for a line that a step back replaced; bools.");
    // The length counts rows, whereas iterating and keys() give column names as a dict does, so
    // the two numbers need not agree.
    c.def("__len__", [](const Telemetry& t) { return t.n; })
        .def(
            "__getitem__",
            [](const Telemetry& t, const std::string& name) {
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
                py::list columns;
                for (size_t k = 0; k < telemetry_width; ++k)
                    columns.append(bytes_of(t.columns[k].cast<Column<double>&>()));
                columns.append(bytes_of(t.columns[telemetry_width].cast<Column<bool>&>()));
                return py::tuple(columns);
            },
            [](const py::tuple& columns) {
                // The count is checked before the items are indexed, so state with a different
                // number of columns, such as from a build with another field table, is refused.
                if (columns.size() != telemetry_width + 1) throw std::runtime_error("not a pickled Telemetry");
                Telemetry t;
                for (size_t k = 0; k < telemetry_width; ++k)
                    t.columns[k] = py::cast(column_of<double>(columns[k].cast<py::bytes>()));
                Column<bool> replaced = column_of<bool>(columns[telemetry_width].cast<py::bytes>());
                // The row count is not pickled; it is recovered from the length of the flags
                // column, which has one entry per row.
                t.n = replaced.n;
                t.columns[telemetry_width] = py::cast(std::move(replaced));
                return t;
            }));
}

} // namespace ascent_py
