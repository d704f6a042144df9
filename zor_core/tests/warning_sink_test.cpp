// The warning sink: core warnings reach an installed sink as (source, text) and nothing reaches
// standard error meanwhile; without a sink they print there as "[source] warning: text".

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zor_core/errors/warning.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/library/library.hpp"

using namespace zor_core;

namespace {

// A reference to a cell the library does not hold: the library warns and keeps the instance.
void add_dangling_instance() {
    library::Library lib;
    library::Cell cell("top");
    cell.add_instance(library::Instance{"i0", library::CellId::of(99), {}}, lib);
}


}  // namespace

TEST(WarningSink, ScopedSinkCapturesAndThenStderrTakesOverAgain) {
    std::vector<std::pair<std::string, std::string>> seen;
    testing::internal::CaptureStderr();
    {
        errors::ScopedWarningSink sink([&](std::string_view source, std::string_view text) {
            seen.emplace_back(std::string(source), std::string(text));
        });
        add_dangling_instance();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "library");

    testing::internal::CaptureStderr();
    add_dangling_instance();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[library] warning: " + seen[0].second + "\n");
}

TEST(WarningSink, DefaultPrintKeepsTheWholeText) {
    testing::internal::CaptureStderr();
    errors::warn("library", std::string_view("a\0b", 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[library] warning: a\0b\n", 23));
}
