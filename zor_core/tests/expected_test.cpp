/*
 * Checks that expected holds either a value or an error, that its truth value says which, and that
 * the void form holds a value when default-built.
 */
#include <gtest/gtest.h>

#include <string>

#include "zor_core/expected.hpp"

using zor_core::expected;
using zor_core::unexpected;

TEST(Expected, CarriesValueOrError) {
    expected<int, std::string> ok = 3;
    expected<int, std::string> bad = unexpected(std::string("nope"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "nope");
    expected<void, std::string> v;
    EXPECT_TRUE(v.has_value());
    expected<void, std::string> ve = unexpected(std::string("x"));
    EXPECT_EQ(ve.error(), "x");
}
