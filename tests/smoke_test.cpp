/*
 * Checks that the platform layer links and its last-error value round-trips.
 */
#include <gtest/gtest.h>
#include "platform/platform.h"
// GetLastError returns an unsigned value, so the expected value is 5u.
TEST(Smoke, Builds) { SetLastError(5); EXPECT_EQ(GetLastError(), 5u); }
