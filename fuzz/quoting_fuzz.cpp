// SPDX-License-Identifier: MIT
// Fuzz target: the quoting round trip. build_parameters quotes the arguments after the target;
// the stand-in's splitting of the command line (the run time's rule, as a child applies it)
// must give back exactly those arguments. Each fast path is held to its plain form too: the
// vector build_parameters to the plain one, and the splitter's vector scans and straight path
// to its plain path, on the round trip's line and on the input read as any wide line.
#include "fuzz_input.h"

#include "../tests/support/host_includes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

// The splits of the line at `at` by the vector paths and of its copy `line` by the plain path,
// wide and UTF-8, must agree.
static void check_split_against_plain(const WCHAR* at, const std::u16string& line,
                                      bool program_name) {
  size_t count = 0, plain_count = 0;
  WCHAR** split = standin_split_command_line(at, line.size(), program_name, &count);
  WCHAR** plain =
      standin_split_command_line_plain(line.c_str(), line.size(), program_name, &plain_count);
  check(split && plain && count == plain_count, "the wide split counts as its plain form");
  for (size_t i = 0; i <= count; i++)
    check(i == count ? !split[i] && !plain[i] : wide(split[i]) == wide(plain[i]),
          "each wide argument is its plain form's");
  size_t utf8_count = 0, utf8_plain_count = 0;
  char** utf8 =
      standin_split_command_line_utf8(at, line.size(), program_name, nullptr, 0, &utf8_count);
  char** utf8_plain = standin_split_command_line_utf8_plain(line.c_str(), line.size(), program_name,
                                                            nullptr, 0, &utf8_plain_count);
  check(utf8 && utf8_plain && utf8_count == utf8_plain_count && utf8_count == count,
        "the UTF-8 split counts as its plain form");
  for (size_t i = 0; i < count; i++)
    check(strcmp(utf8[i], utf8_plain[i]) == 0, "each UTF-8 argument is its plain form's");
  free(split);
  free(plain);
  free(utf8);
  free(utf8_plain);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> arguments =
      size ? arguments_from_bytes(data, size) : std::vector<std::u16string>{};
  WCHAR** following = make_vector(arguments);

  WCHAR* parameters = build_parameters(following);
  check(parameters != nullptr, "build_parameters allocates");
  std::u16string text = parameters;
  WCHAR* plain_parameters = build_parameters_plain(following);
  check(plain_parameters && text == plain_parameters, "build_parameters gives its plain form");
  // The same arguments, each starting at another lane of a 16-byte block, whose lanes before
  // it hold quotes and blanks that must not count.
  {
    std::vector<WCHAR*> blocks, shifted;
    for (size_t k = 0; k < arguments.size(); k++) {
      size_t lane = (k * 3 + size) % 8, units = (lane + arguments[k].size() + 1 + 7) / 8 * 8;
      auto block = static_cast<WCHAR*>(aligned_alloc(16, units * sizeof(WCHAR)));
      for (size_t i = 0; i < units; i++) block[i] = i % 2 ? u'"' : u' ';
      memcpy(block + lane, arguments[k].data(), arguments[k].size() * sizeof(WCHAR));
      block[lane + arguments[k].size()] = 0;
      blocks.push_back(block);
      shifted.push_back(block + lane);
    }
    shifted.push_back(nullptr);
    WCHAR* from_shifted = build_parameters(shifted.data());
    check(from_shifted && wide(from_shifted) == plain_parameters,
          "build_parameters gives its plain form at every lane");
    free(from_shifted);
    for (WCHAR* block : blocks) free(block);
  }
  // The same arguments in a row, each right after the previous one's terminator (as start's
  // own argv lies), from a lane the input picks, the last flush against the block's end.
  {
    size_t lane = size % 8, units = lane;
    for (const auto& a : arguments) units += a.size() + 1;
    size_t rounded = (units + 7) / 8 * 8;
    auto row = static_cast<WCHAR*>(aligned_alloc(16, (rounded ? rounded : 8) * sizeof(WCHAR)));
    for (size_t i = 0; i < rounded; i++) row[i] = i % 2 ? u'"' : u' ';
    std::vector<WCHAR*> in_a_row;
    WCHAR* at = row + rounded - (units - lane);
    for (const auto& a : arguments) {
      in_a_row.push_back(at);
      memcpy(at, a.data(), a.size() * sizeof(WCHAR));
      at += a.size();
      *at++ = 0;
    }
    in_a_row.push_back(nullptr);
    WCHAR* from_row = build_parameters(in_a_row.data());
    check(from_row && wide(from_row) == plain_parameters,
          "build_parameters gives its plain form for arguments in a row");
    free(from_row);
    free(row);
  }
  free(plain_parameters);
  size_t bound = 1;
  for (const auto& a : arguments) bound += 2 * a.size() + 3;
  check(text.size() < bound, "the parameter string fits its bound");
  if (!text.empty()) {
    check(text.front() != u' ' && text.back() != u' ', "no blank before or after the arguments");
  }

  // The command line the direct road formats: the quoted file, a blank, the parameters.
  std::u16string command_line = u"\"C:\\dir\\prog.exe\" " + text;
  size_t count = 0;
  WCHAR** split =
      standin_split_command_line(command_line.c_str(), command_line.size(), true, &count);
  check(split != nullptr, "the splitter allocates");
  check(count == arguments.size() + 1, "as many arguments come back as went in");
  check(wide(split[0]) == u"C:\\dir\\prog.exe", "the program name comes back");
  for (size_t i = 0; i < arguments.size(); i++)
    check(wide(split[i + 1]) == arguments[i], "each argument comes back exactly");

  // The UTF-8 split a child's exec gets holds the same strings, converted.
  size_t utf8_count = 0;
  char** utf8_split = standin_split_command_line_utf8(command_line.c_str(), command_line.size(),
                                                      true, nullptr, 0, &utf8_count);
  check(utf8_split != nullptr && utf8_count == count, "the UTF-8 split gives as many arguments");
  for (size_t i = 0; i < count; i++) {
    char* expected = standin_utf8_from_utf16(split[i], wide(split[i]).size(), nullptr);
    check(strcmp(expected, utf8_split[i]) == 0, "each UTF-8 argument is the wide one converted");
    free(expected);
  }
  free(utf8_split);

  free(split);
  check_split_against_plain(command_line.c_str(), command_line, true);

  // The input as any wide line, at every start lane of a 16-byte block: the vector paths
  // mask the lanes before a line's start and must not let them count.
  std::u16string line = wide_text_from_bytes(data, size);
  size_t block_units = (line.size() + 1 + 7 + 7) / 8 * 8;
  auto block = static_cast<WCHAR*>(aligned_alloc(16, block_units * sizeof(WCHAR)));
  for (size_t lane = 0; lane < 8; lane++) {
    // The lanes before the line hold units that would end a run, were they counted.
    for (size_t i = 0; i < block_units; i++) block[i] = i % 2 ? u'"' : u' ';
    memcpy(block + lane, line.data(), line.size() * sizeof(WCHAR));
    block[lane + line.size()] = 0;
    check_split_against_plain(block + lane, line, lane % 2);
    check(standin_wide_length(block + lane) == line.size(), "the block scan finds the line's end");
  }
  free(block);

  free(parameters);
  free_vector(following);
  return 0;
}
