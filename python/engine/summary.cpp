// Summary: a completed flight's summary values and their texts.
#include "binding.h"

namespace ascent_py {

// Presents a completed flight's summary to Python by walking the library's summary and budget
// field tables rather than naming the fields one by one. The same tables drive the attributes, the
// two dictionaries and the pickled state, so a field added to a table shows up in them together.
// The dictionaries are built anew on each access, so changing one leaves the flight's summary as
// it was.
py::dict printed_of(const ascent::Summary& s) {
    py::dict d;
    for (const ascent::SummaryField& f : ascent::summary_fields()) d[f.name] = (s.*f.member).text;
    return d;
}

py::dict budget_of(const ascent::Summary& s) {
    py::dict d;
    for (const ascent::BudgetField& f : ascent::budget_fields()) d[f.name] = s.budget.*f.member;
    return d;
}

void bind_summary(py::module_& m) {
    using ascent::Summary;
    auto c = package_class<Summary>(m, "Summary", R"(A completed flight's summary: each value a float as the flight
    computed it, `printed` the texts the report prints, `mass_budget` the
    upper stage's mass budget.)");
    for (const ascent::SummaryField& f : ascent::summary_fields()) {
        const std::string doc = std::string(f.doc) + " [" + f.unit + "].";
        // The getter captures the member pointer by value, so it does not depend on the loop's
        // reference f once the loop has ended.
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
                // The state carries no names: position in the field tables is the format, and
                // values[0] and texts[0] both belong to the first summary field.
                py::list values, texts, budget;
                for (const ascent::SummaryField& f : ascent::summary_fields()) {
                    values.append((s.*f.member).value);
                    texts.append((s.*f.member).text);
                }
                for (const ascent::BudgetField& f : ascent::budget_fields()) budget.append(s.budget.*f.member);
                return py::make_tuple(values, texts, budget);
            },
            [](const py::tuple& t) {
                Summary s;
                const py::list values = t[0], texts = t[1], budget = t[2];
                size_t i = 0;
                // The index advances only with the text, so a value and its text come from the
                // same position.
                for (const ascent::SummaryField& f : ascent::summary_fields()) {
                    (s.*f.member).value = values[i].cast<double>();
                    (s.*f.member).text = texts[i++].cast<std::string>();
                }
                i = 0;
                for (const ascent::BudgetField& f : ascent::budget_fields())
                    s.budget.*f.member = budget[i++].cast<double>();
                return s;
            }));
}

} // namespace ascent_py
