/*
 * Runs the check compiled as C and expects 1 from it.
 */
#include <gtest/gtest.h>

extern "C" int TarnwickCHeaderCheck(void);

TEST(CHeader, CallableFromC) { EXPECT_EQ(TarnwickCHeaderCheck(), 1); }
