// SPDX-License-Identifier: MIT
// The per-test temporary directory tree of the lookup and stand-in tests.
#include "temp_tree.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

// Gives each test an empty directory as its current directory, then puts the old directory and the
// environment back. Set-up records the old directory before it creates and enters the new one. The
// variable setters push the prior value onto a list ahead of each change, and tear-down replays
// that list. The file helpers build their paths from the root, so they need set-up to have run.
// The two text converters at the end share no state with the rest.
void temp_tree::SetUp() {
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  previous_cwd = cwd;
  free(cwd);
  std::string pattern = (std::filesystem::temp_directory_path() / "temp_tree.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path from here
  // on.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // The canonical name, so that comparisons with resolved paths hold.
  root = std::filesystem::canonical(pattern).string();
  ASSERT_EQ(chdir(root.c_str()), 0);
  root_win = u"Z:";
  for (char c : root) root_win += c == '/' ? u'\\' : static_cast<char16_t>(c);
}

void temp_tree::TearDown() {
  // Newest first, so a variable changed twice ends at its first saved value: A=1 set to 2 and then
  // to 3 leaves 1, 2 in the list, and the walk restores 2, then 1.
  for (auto it = saved_variables.rbegin(); it != saved_variables.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
  EXPECT_EQ(chdir(previous_cwd.c_str()), 0);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void temp_tree::save_variable(const std::string& name) {
  const char* value = getenv(name.c_str());
  // An empty optional marks a variable that was absent, which tear-down must unset; one set to an
  // empty string is saved as a value.
  saved_variables.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void temp_tree::set_variable(const std::string& name, const std::string& value) {
  save_variable(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void temp_tree::unset_variable(const std::string& name) {
  save_variable(name);
  unsetenv(name.c_str());
}

void temp_tree::make_file(const std::string& relative, const std::string& content) {
  std::filesystem::path path = std::filesystem::path(root) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Closing flushes the buffer, so a write that fails only then still shows in the stream's state
  // below.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

void temp_tree::make_directory(const std::string& relative) {
  std::filesystem::create_directories(std::filesystem::path(root) / relative);
}

std::u16string wide(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    char32_t v;
    size_t n;
    if (b < 0x80)
      v = b, n = 1;
    else if (b < 0xE0)
      v = b & 0x1F, n = 2;
    else if (b < 0xF0)
      v = b & 0x0F, n = 3;
    else
      v = b & 0x07, n = 4;
    for (size_t k = 1; k < n; k++) v = (v << 6) | (text[i + k] & 0x3F);
    i += n;
    if (v >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits give 0xD83D and its lower ten 0xDE00.
      v -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (v >> 10));
      out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(v);
    }
  }
  return out;
}

std::string narrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char32_t v = text[i];
    // The low half is consumed together with the high one. A high half that ends the text has no
    // partner and is encoded alone, in three bytes.
    if (v >= 0xD800 && v < 0xDC00 && i + 1 < text.size()) {
      v = 0x10000 + ((v - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (v < 0x80) {
      out += static_cast<char>(v);
    } else if (v < 0x800) {
      out += static_cast<char>(0xC0 | (v >> 6));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      out += static_cast<char>(0xE0 | (v >> 12));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (v >> 18));
      out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    }
  }
  return out;
}
