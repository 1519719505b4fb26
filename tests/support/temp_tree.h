// SPDX-License-Identifier: MIT
// A temporary directory tree a test, made the current directory for the test's length, and
// small conversions between the tests' strings and the Win32 subset's.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Creates a fresh directory under the system's temporary directory, enters it, and on
// tear-down returns to the directory before and removes the tree.
class temp_tree : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a file (with the parent directories) relative to the tree's root.
  void make_file(const std::string& relative, const std::string& content = "x");
  void make_directory(const std::string& relative);

  // Sets (or, with unset, removes) an environment variable until the test ends.
  void set_variable(const std::string& name, const std::string& value);
  void unset_variable(const std::string& name);

  std::string root;         // the Unix path of the tree
  std::u16string root_win;  // its Windows name, "Z:\...", no trailing backslash

 private:
  std::string previous_cwd;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_variables;
  void save_variable(const std::string& name);
};

// UTF-16 <-> UTF-8 for ordinary (well-formed) test text.
std::u16string wide(const std::string& text);
std::string narrow(const std::u16string& text);
