// SPDX-License-Identifier: MIT
#include "options_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

// Supplies option tests with what they feed to the parser and what they compare against: argument
// vectors, UTF-8 text, the documented strings, and the output of a function or of a whole program.
// Captured output goes through temporary files with unique names, read back once the writer is
// done and then deleted. Files are used and not pipes, so a large output can't block the writer
// while nobody reads.
arg_vector::arg_vector(const std::vector<std::u16string>& args) {
  strings.push_back(u"start");
  strings.insert(strings.end(), args.begin(), args.end());
  // Taken only after the last string is in place: growing the vector moves the strings, and short
  // ones hold their text inside the object.
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
}

void keep_parser_copies() {
  // Never destroyed, so that the leak check at exit still sees the copies.
  static auto* kept = new std::vector<const void*>;
  kept->push_back(launch_settings.title);
  kept->push_back(launch_settings.shell_execute.lpDirectory);
}

std::string utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned v = text[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < text.size()) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80. A
      // low surrogate must follow the high one; a surrogate standing alone goes out as three
      // bytes.
      v = 0x10000 + ((v - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (v < 0x80) {
      out += char(v);
    } else if (v < 0x800) {
      out += char(0xC0 | (v >> 6)), out += char(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      out += char(0xE0 | (v >> 12)), out += char(0x80 | ((v >> 6) & 0x3F)),
          out += char(0x80 | (v & 0x3F));
    } else {
      out += char(0xF0 | (v >> 18)), out += char(0x80 | ((v >> 12) & 0x3F)),
          out += char(0x80 | ((v >> 6) & 0x3F)), out += char(0x80 | (v & 0x3F));
    }
  }
  return out;
}

// The documented text of string `id`, as the fixture in tests/support/string_table holds it:
// kept apart from the resource script, so that a change to the script fails the tests.
std::string documented_string(int id) {
  std::string path = STRING_TABLE_TEXTS "/" + std::to_string(id) + ".txt";
  std::ifstream in(path, std::ios::binary);
  // The message takes the place of the text, so the comparison fails and shows the path.
  if (!in) return "(no documented text " + path + ")";
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Read before main, during static initialization, so initializers in other source files can't rely
// on it being filled.
const std::string usage_text = documented_string(101);

std::string temp_path(const char* tag) {
  static std::atomic<int> counter;
  const char* dir = getenv("TMPDIR");
  std::ostringstream name;
  // The pid separates test processes running at once, the counter the calls within one. Only a
  // name is made; the caller creates the file.
  name << (dir ? dir : "/tmp") << "/options_test_" << getpid() << "_" << tag << "_" << counter++;
  return name.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string capture_stdout(void (*body)(void*), void* context) {
  std::string path = temp_path("stdout");
  // Text buffered earlier must reach the real output first, or it would land in the file.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  body(context);
  // Flushed before descriptor 1 is put back, or the body's last output would miss the file. The
  // body must return normally for the restore to happen.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text = read_file(path);
  unlink(path.c_str());
  return text;
}

run_result run_program(const char* program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  // Named before the fork, so that parent and child agree on the paths.
  std::string out_path = temp_path("out"), err_path = temp_path("err");
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    // Input comes from /dev/null, so a program that reads it sees the end at once and doesn't wait
    // for a terminal.
    dup2(null, 0), dup2(out, 1), dup2(err, 2);
    // Done in the child, so the test's own environment stays as it was; execv then passes the
    // changed one on.
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run_result result;
  // 127 can also mean that the program couldn't be executed.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}
