// The thrust profile's check, for the package's tools: the library's
// reader, so that a tool and a flight read a profile alike.
#include "binding.h"

namespace ascent_py {

namespace {

// Offers the library's profile reader and its full check to Python, both returning the records as
// a list of (t, F) tuples. Each call copies its input into C++ values, lets the GIL go for the
// library's work, and builds its Python result once the GIL is held again.
py::list records_of(const std::vector<ascent::ThrustRecord>& records) {
    py::list out;
    for (const ascent::ThrustRecord& r : records) out.append(py::make_tuple(r.t_s, r.F_N));
    return out;
}

} // namespace

void bind_profile(py::module_& m) {
    m.def(
        "read_profile",
        [](const py::bytes& data) {
            const std::string bytes = data;
            ascent::ProfileReading r;
            {
                py::gil_scoped_release free;
                r = ascent::read_profile(bytes);
            }
            // None when the reading did not stop, else the line and the token there. The token
            // goes out as bytes, since it need not be valid UTF-8.
            const py::object stop =
                r.stopped ? py::object(py::make_tuple(r.line, py::bytes(r.token))) : py::object(py::none());
            return py::make_tuple(records_of(r.records), stop);
        },
        py::arg("data"));
    m.def(
        "check_profile",
        [](const py::bytes& data, const std::string& name, const py::object& vehicle) {
            const std::string bytes = data;
            // None stands for a default Vehicle; a given one is copied while the GIL is still
            // held.
            const ascent::Vehicle v = vehicle.is_none() ? ascent::Vehicle{} : vehicle.cast<ascent::Vehicle>();
            ascent::ProfileCheck c;
            {
                py::gil_scoped_release free;
                c = ascent::check_profile(bytes, name, v);
            }
            return py::make_tuple(records_of(c.records), c.error);
        },
        py::arg("data"), py::arg("name"), py::arg("vehicle"));
}

} // namespace ascent_py
