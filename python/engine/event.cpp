// Event: an event line of the report, after its telemetry row.
#include "binding.h"

namespace ascent_py {

// Registers ascent::Event with Python as a read-only value. Iteration, indexing, equality, hashing
// and pickling each go through one lambda that turns the event into a tuple, so they agree on its
// items and their order.
void bind_event(py::module_& m) {
    using ascent::Event;
    // The order here is a contract: indexing and the pickled state follow it, and __len__ states
    // its size separately as 3. The lambdas below hold it by copy because they outlive this call.
    const auto as_tuple = [](const Event& e) { return py::make_tuple(e.time_s, e.name, e.row); };
    package_class<Event>(m, "Event", R"(An event of the flight: its time [s], its name ("liftoff",
    "pitch_over", "end_turn", "booster_sep", "fairing", "core_cutoff",
    "core_sep", "ignition", "mainstage", "cutoff", "separation", or
    "long_increment" for a profile interval over one second) and the index
    of the telemetry row it follows. Unpacks, and compares, as the tuple
    (time_s, name, row).)")
        .def(py::init([](double time_s, std::string name, size_t row) {
                 // A negative row never gets here: pybind11 refuses it for size_t with a
                 // TypeError.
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
                // Equality is by value, so separately made events with equal items match.
                if (py::isinstance<Event>(other)) return as_tuple(e).equal(as_tuple(other.cast<Event>()));
                // A list is unequal even with the same items. A matching tuple also hashes alike,
                // so it finds the event in a dict or set.
                return py::isinstance<py::tuple>(other) && as_tuple(e).equal(other);
            },
            py::arg("other"))
        .def("__hash__", [as_tuple](const Event& e) { return py::hash(as_tuple(e)); })
        .def("__repr__",
             [](const Event& e) {
                 // Python's own repr quotes the name and keeps the float's digits, as in
                 // Event(time_s=1.5, name='liftoff', row=3).
                 return "Event(time_s=" + py::repr(py::float_(e.time_s)).cast<std::string>() +
                        ", name=" + py::repr(py::str(e.name)).cast<std::string>() + ", row=" + std::to_string(e.row) +
                        ")";
             })
        .def(py::pickle([as_tuple](const Event& e) { return as_tuple(e); },
                        [](const py::tuple& t) {
                            // Reads by position what as_tuple wrote, so both must change together.
                            return Event{t[0].cast<double>(), t[1].cast<std::string>(), t[2].cast<size_t>()};
                        }));
}

} // namespace ascent_py
