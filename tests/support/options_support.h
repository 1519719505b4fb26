// SPDX-License-Identifier: MIT
// Helpers of the option tests: argument vectors, the expected usage text, captured output,
// and running a program as a subprocess.
#pragma once

#include <string>
#include <vector>

#include <stdio.h>

#include "host_includes.h"

// An argument vector: "start", the given arguments, then the null entry.
struct arg_vector {
  std::vector<std::u16string> strings;
  std::vector<WCHAR*> pointers;
  explicit arg_vector(const std::vector<std::u16string>& args);
  int argc() const { return static_cast<int>(strings.size()); }
  WCHAR** argv() { return pointers.data(); }
};

// The parser's copies (title, quoted directory) live until the process ends; tests that parse
// many command lines in one process keep them reachable here before the next parse.
void keep_parser_copies();

std::string utf8(const std::u16string& text);

// The documented text of string `id` (101, 103 or 104) of the string table, in UTF-8 with
// line feeds only, as the console shows it.
std::string documented_string(int id);

// String 101, the usage text.
extern const std::string usage_text;

// Runs `body` with descriptor 1 sent to a file; returns what was written.
std::string capture_stdout(void (*body)(void*), void* context);

std::string read_file(const std::string& path);
std::string temp_path(const char* tag);

struct run_result {
  int exit_code;  // -1 when killed by a signal
  std::string out, err;
};

// Runs `program` with `args` (argv[0] is the program) and the environment plus `env`
// ("NAME=value"; "NAME" alone unsets it); stdout and stderr go to files.
run_result run_program(const char* program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {});
