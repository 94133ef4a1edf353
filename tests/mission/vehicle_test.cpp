// Each phase's digits rest on the exact value and precision of the vehicle
// constants it uses. The core stage phase computes with doubles where the
// booster phase uses the extended values, and some constants are derived
// from others: these are the values the report was reviewed with.
#include "mission/vehicle.h"

namespace ascent::core {

static_assert(double(Ae_core) == 16.673713298791018);
static_assert(double(ve_core) == 4419.86);
static_assert(ve_core_twice == 8839.72);
static_assert(Fdot_build_up == 42343.46153846154);
static_assert(Mp_ullage == 16012 * 5.8L / 2873.3L);
static_assert(m_dry_unusable == 4920);

} // namespace ascent::core

// The upper stage burns until the circular speed of the orbit aimed at: the
// speed is the double nearest sqrt(mu_earth / (R_earth + h_target)).
#include <gtest/gtest.h>

#include <cmath>

#include "atmosphere/atmosphere.h"
#include "flight/flight_state.h"

namespace ascent::core {

TEST(Vehicle, TargetSpeedIsTheCircularSpeedAtTheTargetAltitude) {
    EXPECT_EQ(v_target, double(std::sqrt(mu_earth / (R_earth + h_target))));
}

} // namespace ascent::core
