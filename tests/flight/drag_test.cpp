#include <gtest/gtest.h>

#include <cmath>

#include "flight/drag.h"

namespace ascent::core {

namespace {

// The plateaus are constants and come out exact; the sloping pieces to
// rounding.
TEST(DragCoefficient, ReferenceCurve) {
    const double exact = 0, rounded = 1e-14;
    const struct {
        double M, cd, tol;
    } table[] = {
        {0, 0.4, exact},
        {0.5, 0.4, exact}, // rounds to n = 0 by the even rule
        {1, 0.4, exact},   // the step belongs to the supersonic side
        {std::nextafter(1.0, 2.0), 0.8, exact},
        {1.2, 0.8, exact},
        {1.39, 0.8, exact},
        {1.4, 0.8, rounded},
        {1.5, 0.8 - 0.1 * 0.11 / 0.6, rounded}, // n = 1 by the even rule
        {1.7, 0.745, rounded},
        {2, 0.69, rounded},
        {2.5, 0.64, rounded}, // n = 2 by the even rule
        {3, 0.59, rounded},
        {3.5, 0.58, rounded},
        {4, 0.57, rounded},
        {4.5, 0.56, rounded},
        {4.99, 0.5502, rounded},
        {5, 0.55, exact},
        {25, 0.55, exact},
    };
    for (const auto& e : table) EXPECT_NEAR(drag_coefficient(e.M), e.cd, e.tol) << "M = " << e.M;
}

TEST(DragCoefficient, ContinuousAcrossPieceJoins) {
    const double joins[] = {1.4, 2, 3, 5};
    for (double M : joins) {
        SCOPED_TRACE(M);
        double below = drag_coefficient(std::nextafter(M, 0.0));
        double at = drag_coefficient(M);
        double above = drag_coefficient(std::nextafter(M, 10.0));
        EXPECT_NEAR(below, at, 1e-14);
        EXPECT_NEAR(above, at, 1e-14);
    }
    // The one discontinuity: the transonic step at M = 1.
    EXPECT_NEAR(drag_coefficient(std::nextafter(1.0, 2.0)) - drag_coefficient(1.0), 0.4, 1e-14);
}

TEST(DragCoefficient, FallsMonotonicallyAboveTheTransonicPlateau) {
    double last = drag_coefficient(1.4);
    for (double M = 1.45; M < 6; M += 0.05) {
        double cd = drag_coefficient(M);
        EXPECT_LE(cd, last) << "M = " << M;
        EXPECT_GE(cd, 0.55 - 1e-15) << "M = " << M;
        last = cd;
    }
}

} // namespace

} // namespace ascent::core
