// SPDX-License-Identifier: MIT
// Fuzz target: the quoting round trip. build_parameters quotes the arguments after the target;
// the stand-in's splitting of the command line (the run time's rule, as a child applies it)
// must give back exactly those arguments.
#include "fuzz_input.h"

#include "../tests/support/host_includes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keep_report_stream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> arguments =
      size ? arguments_from_bytes(data, size) : std::vector<std::u16string>{};
  WCHAR** following = make_vector(arguments);

  WCHAR* parameters = build_parameters(following);
  check(parameters != nullptr, "build_parameters allocates");
  std::u16string text = parameters;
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
  free(parameters);
  free_vector(following);
  return 0;
}
