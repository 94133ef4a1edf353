#include <gtest/gtest.h>

#include "io/number_format.h"
