// Orbit: the orbit at the upper stage's cutoff.
#include "binding.h"

namespace ascent_py {

// Binds ascent::Orbit from one table, whose entries pair a Python name with a member pointer, a
// unit and a description. The properties, the repr and the pickling all walk it, so its order is
// also the order of the printed and the pickled values. Reordering entries therefore changes what
// an existing pickle means.
const OrbitField orbit_fields[9] = {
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
// Works because the members of Orbit are all doubles: nine of 8 bytes make 72 / 8 = 9 entries, and
// a tenth member would stop the build until it has its entry.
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
        // The member pointer is captured by value, and pybind11 copies the documentation, so
        // neither depends on the loop's variables later.
        c.def_property_readonly(
            f.name, [member = f.member](const Orbit& o) { return o.*member; }, doc.c_str());
    }
    c.def("__repr__",
          [](const Orbit& o) {
              std::string text = "Orbit(";
              // Empty before the first field and ", " from then on, so the text has no leading or
              // trailing comma.
              const char* sep = "";
              for (const OrbitField& f : orbit_fields) {
                  text += sep + std::string(f.name) + "=" + float_repr(o.*f.member);
                  sep = ", ";
              }
              return text + ")";
          })
        .def(py::pickle(
            [](const Orbit& o) {
                py::list values;
                for (const OrbitField& f : orbit_fields) values.append(o.*f.member);
                return py::tuple(values);
            },
            [](const py::tuple& t) {
                // The pickled values carry no names, so their count is the one thing to check
                // before they are assigned by position.
                if (t.size() != std::size(orbit_fields)) throw std::runtime_error("not a pickled Orbit");
                Orbit o{};
                size_t i = 0;
                for (const OrbitField& f : orbit_fields) o.*f.member = t[i++].cast<double>();
                return o;
            }));
}

} // namespace ascent_py
