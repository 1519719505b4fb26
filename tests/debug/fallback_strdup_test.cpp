// SPDX-License-Identifier: MIT
// The fallback strdup ring (fallback_strdup.cpp): a copy lives until 32 more are made.
#include <string>
#include <vector>

#include "../../debug/debug_channel.h"
#include "../../debug/fallback.h"
#include "harness.h"

// Makes 33 copies and watches the first one's memory through the harness's wrapped free, which
// sets a flag when that pointer is released.
TEST(Strdup, ThirtyThirdCopyFreesTheFirst) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    const char* first = dbg_strdup("copy 1");
    f.truth(first == strdup_ring[1], "first copy in slot 1");
    // Has to be set before the copies that could free it.
    watched_pointer = (void*)first;
    std::vector<const char*> copies;
    for (int i = 2; i <= 32; i++)
      copies.push_back(dbg_strdup(("copy " + std::to_string(i)).c_str()));
    f.truth(!watched_freed, "first copy alive after 31 more");
    f.equal(std::string(first), "copy 1", "first copy intact");
    // The counter is 33 here and 33 % 32 = 1, so this copy lands in the first one's slot.
    dbg_strdup("copy 33");
    f.truth(watched_freed, "33rd copy frees the first");
    f.truth(strdup_ring[1] != first, "slot 1 reused");
    f.equal(strdup_ring_counter, 33u, "counter");
    for (int i = 2; i <= 32; i++)
      f.equal(std::string(copies[i - 2]), "copy " + std::to_string(i), "later copies intact");
  });
}
