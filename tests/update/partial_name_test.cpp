#include "update/partial_name.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PartialName, TakesTheFirstNameThatNoInputHolds) {
    kv::TakenNames taken;
    for (const char* listed : {"/u/a", "/u/a.kvpart", "/u/A.1.KVPART", "/u/b.kvpart/inner", "/u/e", "/u/e.1"})
        taken.add(listed);
    EXPECT_EQ(kv::free_partial_path("/u/a", taken), "/u/a.2.kvpart");  // in any letter case
    EXPECT_EQ(kv::free_partial_path("/u/b", taken), "/u/b.1.kvpart");  // a listed folder
    EXPECT_EQ(kv::free_partial_path("/u/d", taken), "/u/d.kvpart");
    // A name given out is taken from then on: "e" and "e.1" never share one.
    taken.add("/u/e.kvpart");
    EXPECT_EQ(kv::free_partial_path("/u/e", taken), "/u/e.1.kvpart");
    EXPECT_EQ(kv::free_partial_path("/u/e.1", taken), "/u/e.1.1.kvpart");
}

}  // namespace
