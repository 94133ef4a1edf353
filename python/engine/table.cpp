// FlightTable: the rows of a batch of flights (ascent.fly_many).
#include "binding.h"

namespace ascent_py {

namespace {

using ascent::FlightRow;
// Turns a batch of flight rows into Python dicts, lists, numpy arrays and a DataFrame. One
// function lists the column names and each_value emits a row's values in the same order; the
// readers pair the two purely by position. A single row becomes a dict through row_dict, while
// whole columns go through table_lists, which table_arrays then converts with a dtype picked from
// the column's name. A change to the columns must therefore be made in both the name list and
// each_value, at the same place.
constexpr size_t summary_width = ascent::summary_value_count;
constexpr size_t peak_width = ascent::printed_maximum_count;

// The name of a printed maximum's column: the largest of a telemetry
// column as its lines print it.
std::string line_text_name(const std::string& name) { return name + "_line_text"; }

// Eight fixed columns come first, at indices 0 to 7. Each summary field then adds two, its value
// and its text, so the first field takes indices 8 and 9. The printed maxima and the orbit fields
// follow.
std::vector<std::string> table_columns() {
    std::vector<std::string> names = {"turn_time_s", "maxa_deg",       "outcome",         "stop_code",
                                      "stop_time_s", "stop_time_text", "stop_altitude_m", "stop_altitude_text"};
    for (const ascent::SummaryField& f : ascent::summary_fields()) {
        names.push_back(f.name);
        names.push_back(std::string(f.name) + "_text");
    }
    // The suffix given here ends in "_text", which is what makes table_arrays store these columns
    // as strings.
    for (const std::string& p : ascent::printed_maximum_names()) names.push_back(line_text_name(p));
    for (const OrbitField& f : orbit_fields) names.push_back(f.name);
    return names;
}

// Each value of a row in the order of table_columns, missing ones as
// no_value and no_text.
template <class Add>
void each_value(const FlightRow& r, const py::object& no_value, const py::object& no_text, Add add) {
    add(py::float_(r.turn_time_s));
    // The flag chooses between the number and the placeholder, but v is an argument and so is
    // already evaluated when the flag is tested. Callers must pass an expression that is valid
    // even when the value is missing.
    const auto value = [&](bool has, double v) { add(has ? py::object(py::float_(v)) : no_value); };
    value(r.has_maxa, r.maxa_deg);
    add(py::str(outcome_name(r.outcome)));
    add(py::int_(r.stop_code));
    // Unlike value, this takes an index and asks the row for the text only when the flag is true.
    const auto text = [&](bool has, size_t k) { add(has ? py::object(py::str(r.summary_text(k))) : no_text); };
    value(r.has_last_line, r.last_time_s);
    add(r.has_last_line ? py::object(py::str(r.last_time_text())) : no_text);
    value(r.has_last_line, r.last_altitude_m);
    add(r.has_last_line ? py::object(py::str(r.last_altitude_text())) : no_text);
    // Value and text alternate within one loop because table_columns pushes their names in pairs.
    // Two separate loops would put numbers under text names.
    for (size_t k = 0; k < summary_width; ++k) {
        value(r.completed, r.values[k]);
        text(r.completed, k);
    }
    for (size_t k = 0; k < peak_width; ++k) add(r.has_maxima ? py::object(py::str(r.maximum_text(k))) : no_text);
    // The inner test is needed although value receives has_value as well: the argument is computed
    // first, and dereferencing an empty optional is undefined. The 0 only fills the argument and
    // is replaced by no_value.
    for (const OrbitField& f : orbit_fields) value(r.orbit.has_value(), r.orbit ? (*r.orbit).*f.member : 0);
}

// The column names as Python strings, made once: a table of thousands of
// rows is read a row at a time. Never destroyed, so that no Python object
// is released after the interpreter has ended.
const std::vector<py::str>& column_names() {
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
py::dict row_dict(const FlightRow& r) {
    py::dict d;
    const std::vector<py::str>& names = column_names();
    size_t i = 0;
    // The counter is captured by reference and moves on once per call of add, so each_value must
    // call add exactly once per column, with a placeholder where a value is missing. One skipped
    // call would shift the later values under wrong names.
    each_value(r, py::none(), py::none(), [&](py::object v) { d[names[i++]] = std::move(v); });
    return d;
}

// The columns as lists, missing values as NaN and "" (for arrays) or None.
py::dict table_lists(const FlightTable& t, bool for_arrays) {
    // The placeholders must suit the dtypes chosen in table_arrays: NaN fits a float64 column, and
    // "" stays an empty string where None would become the text "None" in a numpy string array.
    const py::object no_value = for_arrays ? py::object(py::float_(NAN)) : py::object(py::none());
    const py::object no_text = for_arrays ? py::object(py::str("")) : py::object(py::none());
    const std::vector<py::str>& names = column_names();
    // Sizing the vector this way constructs a separate empty list for each column. An empty batch
    // therefore still yields every column name, each with an empty list.
    std::vector<py::list> columns(names.size());
    for (const FlightRow& r : t.rows) {
        // The column index starts again at 0 for each row, so a row appends one item to each list
        // and the lists stay equally long.
        size_t i = 0;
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
        // The length test guards the subtraction, since size() is unsigned and a shorter name
        // would wrap around. For "perigee_km_text", 15 characters long, the comparison starts at
        // 10 and matches. "outcome" holds text without the suffix, so it is named on its own.
        const bool text = n == "outcome" || (n.size() > 5 && n.compare(n.size() - 5, 5, "_text") == 0);
        // Naming the dtype, rather than letting numpy infer it, keeps a column's type the same for
        // an empty batch or one where no flight has the value.
        const char* dtype = n == "stop_code" ? "int64" : text ? "str" : "float64";
        d[name] = numpy.attr("array")(values, py::arg("dtype") = dtype);
    }
    return d;
}

} // namespace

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
                // The count is made signed so that the comparisons work with negative indices.
                // With 3 rows, -1 becomes 2 and is valid, while -4 becomes -1 and raises
                // IndexError.
                const py::ssize_t n = (py::ssize_t)t.rows.size();
                if (i < 0) i += n;
                if (i < 0 || i >= n) throw py::index_error("FlightTable index out of range");
                return row_dict(t.rows[(size_t)i]);
            },
            py::arg("index"), "The row of a plan, as a dict of the columns.")
        .def(
            "__iter__",
            [](const FlightTable& t) {
                // The rows are all converted before iteration starts, and the returned iterator
                // holds the list, not the table. A large batch thus has its row dicts in memory
                // together.
                py::list rows;
                for (const FlightRow& r : t.rows) rows.append(row_dict(r));
                return py::iter(rows);
            },
            "The rows, in the plans' order.")
        .def(
            "column",
            [](const FlightTable& t, const std::string& name) {
                // The whole table is converted to pick out one column, so the cost covers all
                // columns; for several of them a single to_numpy call does the work once.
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
                py::module_ pandas = optional_module("pandas", "FlightTable.to_pandas");
                // The explicit column list fixes the DataFrame's order to that of table_columns.
                return pandas.attr("DataFrame")(table_arrays(t), py::arg("columns") = table_columns());
            },
            "The table as a pandas DataFrame, one row per plan (see `to_numpy`). Needs pandas.")
        .def(
            "_repr_html_", [](const py::object& t) { return drawn_by("table_html", t).cast<std::string>(); },
            "The flights as an HTML table for a notebook, the first and last rows of a large batch.")
        .def("__repr__", [](const FlightTable& t) {
            // The outcome's integer value is the index, so the enumerators must stay within 0 to
            // 4; a sixth one needs a larger array and a place in the list below.
            size_t count[5] = {};
            for (const FlightRow& r : t.rows) ++count[(int)r.outcome];
            std::string text = "<FlightTable: " + std::to_string(t.rows.size()) + " flights";
            const char* sep = ": ";
            // This list sets the order of the printed counts, and outcomes with a zero count are
            // left out. Two completed flights and one stopped give "<FlightTable: 3 flights: 2
            // completed, 1 stopped>", an empty table "<FlightTable: 0 flights>".
            for (ascent::Outcome o : {ascent::Outcome::completed, ascent::Outcome::no_orbit, ascent::Outcome::stopped,
                                      ascent::Outcome::refused, ascent::Outcome::ended})
                if (count[(int)o]) {
                    text += sep + std::to_string(count[(int)o]) + " " + outcome_name(o);
                    sep = ", ";
                }
            return text + ">";
        });
}

} // namespace ascent_py
