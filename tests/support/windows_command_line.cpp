// SPDX-License-Identifier: MIT
// The run time's splitting of a Windows command line, written from its documented rules.
#include "windows_command_line.h"

// Converts between a command line and its arguments: windows_argv splits a line, windows_quoted
// writes one argument so that windows_argv reads it back unchanged, and expand_variable
// substitutes text in a line before it is split.
static bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string> windows_argv(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) i++;
  // The program name: quotes only keep blanks inside it.
  std::string name;
  bool quoted = false;
  for (; i < line.size() && (quoted || !is_blank(line[i])); i++) {
    if (line[i] == '"')
      quoted = !quoted;
    else
      name += line[i];
  }
  args.push_back(name);
  for (;;) {
    while (i < line.size() && is_blank(line[i])) i++;
    if (i == line.size()) break;
    std::string arg;
    quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') backslashes++, i++;
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash and a quote that toggles.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes
          i++;
        } else {
          quoted = !quoted;
        }
        i++;
        continue;
      }
      arg.append(backslashes, '\\');
      // The backslash run may have ended at the line's end or at an unquoted blank, so both are
      // checked again.
      if (i < line.size() && (quoted || !is_blank(line[i]))) arg += line[i++];
    }
    // Pushed even when empty, so a bare "" still counts as an argument.
    args.push_back(arg);
  }
  return args;
}

std::string windows_quoted(const std::string& arg) {
  bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  std::string form = quoted ? "\"" : "";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    form.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    form += c;
    backslashes = 0;
  }
  // Doubled before the closing quote, which would otherwise be read as escaped: one trailing
  // backslash becomes two.
  form.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) form += '"';
  return form;
}

std::string expand_variable(std::string line, const std::string& name, const std::string& value) {
  // The search resumes after the inserted value, so a name inside the value is not expanded again.
  for (size_t at = line.find(name); at != std::string::npos;
       at = line.find(name, at + value.size()))
    line.replace(at, name.size(), value);
  return line;
}
