// SPDX-License-Identifier: MIT
// Helpers of the launch tests.
#include "launch_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Sets up files and environments for launch tests, starts programs with fork and execve, and
// watches processes through /proc. A test usually builds an environment, starts a program, waits
// for the record its child writes and compares the fields. The waits poll in 10 ms steps with a
// fixed bound, so a process that never acts makes a test fail and not hang. Set-up failures in the
// file helpers and in making pipes abort the whole run.
extern char** environ;

bool read_record(const std::string& path, child_record* record) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *record = child_record{};
  size_t at = 0;
  while (at < data.size()) {
    // An entry is a key, a space, the value's length, a colon, the value and one separating byte.
    // For "arg 5:hello" and a newline, the space is at 3 and the colon at 5, the value covers 6 to
    // 10, and the next entry starts at 12. Since the length is given, a value may itself hold
    // spaces, colons or newlines.
    size_t space = data.find(' ', at);
    size_t colon = data.find(':', space);
    if (space == std::string::npos || colon == std::string::npos) return false;
    std::string key = data.substr(at, space - at);
    size_t length = std::stoul(data.substr(space + 1, colon - space - 1));
    // The value must lie wholly within the data, so a record still being written in the middle of
    // a value is refused and can be polled again. The separator after the last value may be
    // absent.
    if (colon + 1 + length >= data.size() + 1) return false;
    std::string value = data.substr(colon + 1, length);
    at = colon + 1 + length + 1;
    if (key == "arg")
      record->args.push_back(value);
    else if (key == "cwd")
      record->cwd = value;
    else if (key == "env") {
      // Splits at the first '=', so the value may contain more of them; without one, the whole
      // text is the name and the value is empty.
      size_t eq = value.find('=');
      record->env[value.substr(0, eq)] = eq == std::string::npos ? "" : value.substr(eq + 1);
    } else if (key == "nice")
      record->nice = std::stoi(value);
    else if (key == "fd")
      record->fds.push_back(std::stoi(value));
    else if (key == "sigpipe")
      record->sigpipe = value;
    else if (key == "pid")
      record->pid = std::stoi(value);
    else if (key == "grandchild")
      record->grandchild = std::stoi(value);
  }
  return true;
}

bool wait_for_record(const std::string& path, child_record* record, pid_t writer) {
  for (int i = 0; i < 2000; i++) {
    // Taken before the read: a record written just before the end is still read.
    bool writer_ended = writer > 0 && !process_running(writer);
    if (read_record(path, record)) return true;
    // The writer had already ended before the read that just failed, so another read would find
    // nothing new.
    if (writer_ended) return false;
    usleep(10000);
  }
  return false;
}

std::string make_temp_dir() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char name[] = "/tmp/launch_test.XXXXXX";
  if (!mkdtemp(name)) abort();
  return name;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  // The error_code form doesn't throw, so cleaning up can't fail a test; a path already gone is no
  // error either.
  std::filesystem::remove_all(path, ignored);
}

// A set-up that fails leaves no test worth running.
[[noreturn]] static void setup_failed(const char* what, const std::string& path) {
  fprintf(stderr, "%s %s: %s\n", what, path.c_str(), strerror(errno));
  abort();
}

void write_file(const std::string& path, const std::string& content, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed by hand so that an error in the last flush shows in the stream's state, which the
    // destructor would drop.
    out.close();
    if (!out) setup_failed("cannot write", path);
  }
  // The mode is set afterwards because the umask would trim it at creation, and a file that
  // already existed would keep its old one.
  if (chmod(path.c_str(), mode) != 0) setup_failed("cannot chmod", path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void copy_file(const std::string& from, const std::string& to, int mode) {
  write_file(to, read_file(from), mode);
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  // The map leaves one entry for each name, so a change replaces the inherited value and doesn't
  // add a second one. The result comes out sorted by name.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty())
      all.erase(name);
    else
      all[name] = value;
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : all) env.push_back(name + "=" + value);
  return env;
}

// The null-ended vectors execve takes, made before the fork.
struct exec_vectors {
  // These point into the caller's argv and env strings, which must stay alive and unchanged until
  // the exec.
  std::vector<char*> args, envp;
};

static exec_vectors c_vectors(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  exec_vectors vectors;
  for (const auto& a : argv) vectors.args.push_back(const_cast<char*>(a.c_str()));
  vectors.args.push_back(nullptr);
  for (const auto& e : env) vectors.envp.push_back(const_cast<char*>(e.c_str()));
  vectors.envp.push_back(nullptr);
  return vectors;
}

// In the forked child: enters `directory` (empty: stays) and runs the program.
[[noreturn]] static void exec_in(const exec_vectors& vectors, const std::string& directory) {
  // Exit codes 126 and 127 follow the shell's convention and tell a failed chdir from a failed
  // exec. _exit skips the exit handlers and the flushing of output buffers copied from the parent.
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  // execve doesn't search PATH, and a relative program path is resolved after the chdir, so
  // against the new directory.
  execve(vectors.args[0], vectors.args.data(), vectors.envp.data());
  _exit(127);
}

pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& directory, int* output_fd) {
  int out[2];
  // Both ends close at the exec, so the program doesn't inherit them as extra descriptors; the
  // copy that dup2 puts on 1 lacks the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) abort();
  exec_vectors vectors = c_vectors(argv, env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    exec_in(vectors, directory);
  }
  // While the parent held this end, finish_process would never see the end of the pipe.
  close(out[1]);
  *output_fd = out[0];
  return pid;
}

// Reads before it waits: a child that fills the pipe blocks until someone reads, and waiting first
// would then never end. The end of the pipe comes only when each process holding the write end has
// closed it, descendants included.
run_result finish_process(pid_t pid, int output_fd) {
  run_result result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(output_fd, buffer, sizeof(buffer))) > 0) result.output.append(buffer, got);
  close(output_fd);
  waitpid(pid, &result.status, 0);
  return result;
}

run_result run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& directory) {
  int fd;
  pid_t pid = start_process(argv, env, directory, &fd);
  return finish_process(pid, fd);
}

int run_with_broken_pipe(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& directory, int broken_fd, bool ignore_sigpipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) abort();
  // Closed before the fork, so that no process has a reading end and the program's first write
  // already meets a broken pipe.
  close(ends[0]);
  exec_vectors vectors = c_vectors(argv, env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], broken_fd);
    // An ignored signal stays ignored across execve. The default is set explicitly too, since the
    // test process may itself have been started with SIGPIPE ignored.
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    exec_in(vectors, directory);
  }
  close(ends[1]);
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// True when `pid` is a child of `parent` that leads a session of its own (/proc/<pid>/stat).
static bool session_leading_child(const std::string& pid, pid_t parent) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may contain spaces and parentheses itself, so the fields are counted
  // from the last ')'. In "42 (a) b) S 7 42 42" they read state S, parent 7, group 42, session 42:
  // process 42 leads its session, as the session's id equals its pid.
  size_t paren = line.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream rest(line.substr(paren + 2));
  char state;
  pid_t its_parent = 0, group = 0, session = 0;
  rest >> state >> its_parent >> group >> session;
  return its_parent == parent && std::to_string(session) == pid;
}

// True when one of `pid`'s descriptors is a pidfd of `member` (its fdinfo names the pid).
static bool holds_pidfd_of(const std::string& pid, pid_t member) {
  // The newline at the end keeps a search for 12 from matching 123.
  const std::string wanted = "Pid:\t" + std::to_string(member) + "\n";
  std::error_code error;
  // With the error code, a process that has vanished or can't be inspected gives an empty range
  // and no exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fdinfo", error)) {
    std::ifstream info(entry.path());
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    if (text.find(wanted) != std::string::npos) return true;
  }
  return false;
}

bool wait_for_job_watcher(pid_t parent, pid_t member) {
  for (int i = 0; i < 2000; i++) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // The check of the stat line comes first, so descriptors are listed only for a child that
      // leads its session.
      if (session_leading_child(name, parent) && holds_pidfd_of(name, member)) return true;
    }
    usleep(10000);
  }
  return false;
}

bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return false;
  char state = line[paren + 2];
  // Z is a zombie and X a dead process. Counting them as ended lets a test ask about its own child
  // before it has reaped it.
  return state != 'Z' && state != 'X';
}

// Polling /proc also works for processes that aren't children of the test, which waitpid can't
// wait for.
bool wait_until_gone(pid_t pid) {
  for (int i = 0; i < 1000; i++) {
    if (!process_running(pid)) return true;
    usleep(10000);
  }
  return false;
}
