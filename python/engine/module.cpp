// The engine of the Python package `ascent`: flights of the library, run
// with the GIL let go, handed over as the package's own classes (Flight,
// Summary, Event, Telemetry, Stop, FlightTable), their values named from the
// library's tables. Telemetry columns go out through the buffer protocol,
// so that reading them needs no third-party package and numpy views them
// without a copy. Each class's binding is a file of its own.
#include "binding.h"

using namespace ascent_py;

PYBIND11_MODULE(_ascent, m) {
    m.doc() = "The flight engine of the ascent package; use the package, not this module.";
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
    bind_session(m);
    bind_profile(m);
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
    whole_objects<Telemetry>(m, "Telemetry", [] { return telemetry_of({}); });
    whole_objects<ascent::Summary>(m, "Summary", [] { return ascent::Summary{}; });
    whole_objects<ascent::Vehicle>(
        m, "Vehicle", [] { return ascent::Vehicle{}; }, "__init__(self, **kwargs) -> None",
        "__setstate__(self, arg0: dict) -> None");
    whole_objects<ascent::Orbit>(m, "Orbit", [] { return ascent::Orbit{}; });
    whole_objects<Flight>(m, "Flight", [] {
        Flight f;
        f.telemetry = py::cast(telemetry_of({}));
        return f;
    });
    whole_objects<FlightTable>(m, "FlightTable", [] { return FlightTable{}; });
    m.def("shipped_profile", [] {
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
    for (const ascent::SummaryField& f : ascent::summary_fields())
        summary_fields.append(py::make_tuple(f.name, f.unit, f.doc));
    for (const ascent::TelemetryField& f : ascent::telemetry_fields())
        telemetry_fields.append(py::make_tuple(f.name, f.unit, f.doc));
    m.attr("summary_fields") = py::tuple(summary_fields);
    m.attr("telemetry_fields") = py::tuple(telemetry_fields);
    py::list fields;
    const ascent::Vehicle standard;
    for (const ascent::VehicleField& f : ascent::vehicle_fields())
        fields.append(py::make_tuple(f.name, f.unit, f.doc,
                                     f.real ? py::object(py::float_(standard.*f.real)) : py::int_(standard.*f.whole)));
    m.attr("vehicle_fields") = py::tuple(fields);
    // The vehicle's constants that the Python tools need too, from their
    // one home in the flight core.
    m.attr("t_separation_s") = standard.booster_separation_time_s;
    m.attr("g_launch_m_s2") = ascent::launch_gravity_m_s2();
}
