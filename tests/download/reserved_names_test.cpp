#include "download/reserved_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using ::testing::ElementsAre;

// The folder's files and the earlier rows both take names; a row's own "_1" spelling counts
// as a name like any other; nothing is created.
TEST(ReservedNames, FollowTheTableAndTheFolder) {
    test::TempDir dir;
    test::write_file(dir.file("A.jpg"), "x");
    test::write_file(dir.file("A_2.jpg"), "x");
    const auto at = [&](const char* name) { return dir.file(name); };
    const auto names = reserve_names({at("A.jpg"), at("B.png"), at("A.jpg"), at("A.jpg"),
                                      at("B_1.png"), at("B.png"), at("A_1.jpg"), at("C.jpg")});
    EXPECT_THAT(names, ElementsAre(at("A_1.jpg"), at("B.png"), at("A_3.jpg"), at("A_4.jpg"),
                                   at("B_1.png"), at("B_2.png"), at("A_1_1.jpg"), at("C.jpg")));
    EXPECT_EQ(test::names_in(dir.str()), (std::set<std::string>{"A.jpg", "A_2.jpg"}));
    EXPECT_THROW(reserve_names({at("bad") + std::string(1, '\0')}), std::exception);
}

}  // namespace
}  // namespace kestrova
