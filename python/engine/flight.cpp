// Flight: one flight's answers, outcome and what it wrote.
#include "binding.h"

namespace ascent_py {

// Turns the library's FlightResult into the Flight that Python sees, and binds that class.
// flight_of fills a Flight once the library is done, building Python objects as it goes, so it
// runs with the GIL held. The properties, the repr and the pickling then read only what it stored.
// outcome_name gives the one spelling of an outcome for all three, and outcome_named reads it back
// when a pickle is loaded. Members that do not apply stay empty optionals, which Python sees as
// None.
py::dict files_of(const std::map<std::string, std::string>& files) {
    py::dict d;
    for (const auto& [name, bytes] : files) d[py::str(name)] = py::bytes(bytes);
    return d;
}

// report and files: for a flight of a one-flight session (ascent.fly).
Flight flight_of(ascent::FlightResult& r, Keep keep, bool with_files) {
    // Several members are moved out of r, so a caller must not read them from it afterwards. Both
    // callers, fly and session_fly, are finished with the result at this point.
    Flight f;
    f.outcome = r.outcome;
    f.turn_time_s = r.turn_time_s;
    // Without has_maxa the optional stays empty, so that an angle that was never stored shows as
    // None and not as a number.
    if (r.has_maxa) f.maxa_deg = r.maxa_deg;
    f.stop = std::move(r.stop);
    f.no_orbit = std::move(r.no_orbit);
    f.summary = std::move(r.summary);
    f.orbit = r.orbit;
    // This comes before the summary-only return because these flights report their maxima too. The
    // texts can be moved since the list is a temporary that lives as long as the loop.
    for (ascent::PrintedMaximum& p : ascent::printed_maxima(r.telemetry))
        f.printed_maxima.emplace_back(p.name, std::move(p.text));
    // A summary-only flight kept its telemetry lines for the maxima alone.
    if (keep == Keep::summary) {
        // An empty Telemetry, not an unset object: the telemetry property casts this member to
        // Telemetry& and to_pandas calls a method on it, so both need a real one. Events, report
        // and files keep their empty defaults.
        f.telemetry = py::cast(telemetry_of({}));
        return f;
    }
    // Held as a Python object, so each read of the property hands out the same Telemetry and not a
    // new conversion.
    f.telemetry = py::cast(telemetry_of(r.telemetry));
    f.events = std::move(r.events);
    // session_fly passes false: both optionals then stay empty, and Python asks the Session itself
    // through its report and files methods.
    if (with_files) {
        f.report = py::bytes(r.report);
        f.files = files_of(r.files);
    }
    return f;
}

// These strings are part of the Python interface and of the pickled state, so a changed spelling
// has to be matched by whatever compares or unpickles them. An enumerator added to Outcome needs a
// case here and an entry in the list of outcome_named.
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
    // Reached only by a value outside the enumerators above; it gives the same answer as the
    // fallback of outcome_named.
    return "stopped";
}

namespace {

// Compares the text with the name of each listed outcome, so the spellings live in outcome_name
// alone. "stopped" is left out of the list because it is the fallback: "ended" matches the third
// entry, while "stopped" and an unknown text both match none and give stopped.
ascent::Outcome outcome_named(const std::string& name) {
    for (ascent::Outcome o :
         {ascent::Outcome::completed, ascent::Outcome::refused, ascent::Outcome::ended, ascent::Outcome::no_orbit})
        if (name == outcome_name(o)) return o;
    return ascent::Outcome::stopped;
}

// The angle in a flight's repr, "None" without one stored.
std::string maxa_repr(const std::optional<double>& maxa) { return maxa ? float_repr(*maxa) : "None"; }

// The opening text has no closing parenthesis; each return below adds its own. A refused turn time
// of 0.5 gives "Flight(turn_time_s=0.5: refused)".
std::string flight_repr(const Flight& f) {
    const std::string answers = "Flight(turn_time_s=" + float_repr(f.turn_time_s);
    // The test of summary guards the dereferences below. A completed flight without one falls
    // through to the last return and shows its outcome's name.
    if (f.outcome == ascent::Outcome::completed && f.summary)
        return answers + ", maxa_deg=" + maxa_repr(f.maxa_deg) + ": perigee " + f.summary->perigee_km.text +
               " km, apogee " + f.summary->apogee_km.text + " km)";
    // The optional goes through Python, so the text is the repr bound for Stop, or "None" when it
    // is empty.
    if (f.outcome == ascent::Outcome::stopped)
        return answers + ", maxa_deg=" + maxa_repr(f.maxa_deg) + ": " + py::repr(py::cast(f.stop)).cast<std::string>() +
               ")";
    if (f.outcome == ascent::Outcome::no_orbit)
        return answers + ", maxa_deg=" + maxa_repr(f.maxa_deg) + ": " +
               py::repr(py::cast(f.no_orbit)).cast<std::string>() + ")";
    // Refused and ended flights come here; the angle is left out for them.
    return answers + ": " + outcome_name(f.outcome) + ")";
}

} // namespace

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
    // One property for each entry of the library's table, so that a value added there shows up in
    // Python without a change here.
    for (const ascent::SummaryField& f : ascent::summary_fields()) {
        // pybind11 copies the documentation, so this string need only live until the property is
        // defined.
        const std::string doc = std::string(f.doc) + " [" + f.unit + "]. None unless the flight completed.";
        c.def_property_readonly(
            f.name,
            [member = f.member](const Flight& x) {
                // The member pointer is captured by value and outlives the loop. The explicit
                // optional gives both branches one type, and nullopt becomes None.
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
                // A new dict at each read: changing it leaves the flight as it was.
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
                // Imported when called, so that loading the engine needs neither the notebook
                // module nor matplotlib. The lambda takes the Python object because that is what
                // plot_flight is given.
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
                // The positions are the format: the reader below takes items 0 to 11 in this
                // order, so a new member belongs at the end. The outcome goes by name, which keeps
                // it independent of the enumerators' numbers. Stop, Summary, Telemetry and the
                // other bound objects are pickled by their own classes.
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
                // The Telemetry was already rebuilt by its own unpickling, so the object is kept
                // as it is.
                f.telemetry = t[6];
                f.events = t[7].cast<std::vector<ascent::Event>>();
                f.report = t[8].cast<std::optional<py::bytes>>();
                f.files = t[9].cast<std::optional<py::dict>>();
                f.orbit = t[10].cast<std::optional<ascent::Orbit>>();
                // Item 11 is optional: a state of eleven items loads with no_orbit empty. Items 0
                // to 10 are read without a test, so a shorter tuple raises at the first missing
                // index.
                if (t.size() > 11) f.no_orbit = t[11].cast<std::optional<ascent::NoOrbit>>();
                return f;
            }));
}

} // namespace ascent_py
