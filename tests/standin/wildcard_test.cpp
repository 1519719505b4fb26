// SPDX-License-Identifier: MIT
// The stand-in's wildcard matcher against the slow reference: every short pattern and name
// over a small alphabet, then long patterns whose states span several words of the matcher.
#include <gtest/gtest.h>

#include <string>

#include "../support/temp_tree.h"
#include "../support/wildcard_reference.h"

namespace {

bool fast_matches(const std::u16string& pattern, const std::u16string& name) {
  standin_wildcard* w = standin_wildcard_compile(pattern.data(), pattern.size());
  EXPECT_NE(w, nullptr);
  if (!w) return false;
  bool result = standin_wildcard_matches(w, name.data(), name.size());
  standin_wildcard_free(w);
  return result;
}

// Every string over `alphabet` of up to `length` units.
std::vector<std::u16string> all_strings(const std::u16string& alphabet, size_t length) {
  std::vector<std::u16string> out = {u""};
  for (size_t start = 0, end = 1, n = 0; n < length; n++) {
    for (size_t i = start; i < end; i++)
      for (char16_t c : alphabet) out.push_back(out[i] + c);
    start = end;
    end = out.size();
  }
  return out;
}

TEST(Wildcard, AgreesWithTheReferenceOnEveryShortInput) {
  std::vector<std::u16string> patterns = all_strings(u"aB.*?", 5);
  // The DOS wildcards as the file systems take them, which FindFirstFileW passes on.
  for (const auto& pattern : all_strings(u"a.<>\"", 4)) patterns.push_back(pattern);
  std::vector<std::u16string> names = all_strings(u"Ab.", 5);
  size_t mismatches = 0;
  for (const auto& pattern : patterns) {
    standin_wildcard* w = standin_wildcard_compile(pattern.data(), pattern.size());
    ASSERT_NE(w, nullptr);
    for (const auto& name : names) {
      bool expected = wildcard_reference::matches(pattern, name);
      if (standin_wildcard_matches(w, name.data(), name.size()) != expected && mismatches++ < 10)
        ADD_FAILURE() << narrow(pattern) << " against " << narrow(name) << ": expected "
                      << expected;
    }
    standin_wildcard_free(w);
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Wildcard, LongPatternsAndTheDosRules) {
  std::u16string a70(70, u'a'), b70(70, u'b'), q130(130, u'?');
  struct {
    std::u16string pattern, name;
  } cases[] = {
      // A star before a dot never takes the last dot, so an earlier star must take more.
      {u"*b*.", u"ab.b"},
      {u"*b*.", u"ab.b.c"},
      {u"*.*", u"noext"},
      {u"name.*", u"name"},
      {u"name.*", u"NAME.exe.bak"},
      // Runs of tokens that match nothing, across the matcher's 64-bit words.
      {u"ab" + q130, u"ab"},
      {u"ab" + q130, u"ab" + std::u16string(129, u'x')},
      {u"ab" + q130, u"ab" + std::u16string(131, u'x')},
      {q130 + u".txt", u"x.txt"},
      {a70 + u"*" + b70 + u"?.", a70 + u"xyz" + b70},
      {a70 + u"*" + b70 + u"?.", a70 + b70 + u"c"},
      {a70 + u"*" + b70 + u"?.", a70 + b70 + u"c.d"},
      {a70 + u"*" + b70, std::u16string(69, u'a') + b70},
      // Letters beyond ASCII are found through the sorted table, case-blind.
      {u"\u00e9t\u00e9*", u"\u00c9T\u00c9.txt"},
      {u"\u0101?\u017e", u"\u0100x\u017d"},
      {u"\u0101?\u017e", u"\u0100x\u017c"},
      // The private-use units are no wildcards.
      {u"\uf001x", u"\uf001x"},
      {u"\uf001x", u"yx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fast_matches(c.pattern, c.name), wildcard_reference::matches(c.pattern, c.name))
        << narrow(c.pattern) << " against " << narrow(c.name);
  EXPECT_TRUE(fast_matches(u"*b*.", u"ab.b"));
  EXPECT_TRUE(fast_matches(u"ab" + q130, u"ab"));
}

}  // namespace
