// The shipped thrust profile, built into the library from data/s1.dat, so
// that a session flies it from any folder.
#include <iterator>

#include "ascent/ascent.h"
#include "shipped_profile.h"

namespace ascent {

std::vector<ThrustRecord> shipped_thrust() {
    return std::vector<ThrustRecord>(std::begin(core::shipped_profile_records),
                                     std::end(core::shipped_profile_records));
}

} // namespace ascent
