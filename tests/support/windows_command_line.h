// SPDX-License-Identifier: MIT
// A command line as a user types it on Windows, turned into the argv a program's C run time
// gives its main: so an end-to-end case reads as typed at a Windows prompt.
#pragma once

#include <string>
#include <vector>

// Splits `line` (UTF-8) by the run time's rules ("Parsing C command-line arguments"): the
// program name runs to the first blank or tab outside double quotes, which it drops, with no
// escapes; in every other argument 2n backslashes and a double quote give n backslashes and
// a quote that opens or closes, 2n + 1 give n and a literal quote, a pair of double quotes
// inside quotes is one literal quote, and other backslashes stand as they are.
std::vector<std::string> windows_argv(const std::string& line);

// The inverse of that splitting for one argument other than the program name, as a launcher
// writes it into a command line: enclosed in double quotes only when it is empty or holds a
// blank or a tab; n backslashes before a double quote become 2n + 1 and the quote; n
// backslashes before the closing quote become 2n; every other character stands as it is.
std::string windows_quoted(const std::string& arg);

// `line` with every `name` replaced by `value`, as cmd.exe expands %~dp0 and the like before
// the program sees its command line.
std::string expand_variable(std::string line, const std::string& name, const std::string& value);
