// SPDX-License-Identifier: MIT
// Helpers of the launch tests: a temporary directory tree, the helper child's record, and
// running a program with a chosen environment.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// What record_child wrote.
struct child_record {
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
  int nice = 0;
  std::vector<int> fds;
  std::string sigpipe;  // "ignored" or "default"
  pid_t pid = 0;
  pid_t grandchild = 0;
};

// Reads the record at `path`; false when there is none (yet) or it can't be parsed.
bool read_record(const std::string& path, child_record* record);

// Polls for the record while `writer` runs: the child itself, or a start that waits for it,
// whose end means that no record is coming (one last read then decides). Up to about 20 s;
// a `writer` of 0 (none known, as for a child that outlives its start) leaves the bound
// alone to end the wait. False when no record came.
bool wait_for_record(const std::string& path, child_record* record, pid_t writer);

// A new empty directory under /tmp, removed with everything in it by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);

void write_file(const std::string& path, const std::string& content, int mode = 0644);
std::string read_file(const std::string& path);
void copy_file(const std::string& from, const std::string& to, int mode = 0755);

// The current environment with `changes` applied; an empty value removes the variable.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes);

struct run_result {
  int status = -1;  // as waitpid gives it
  std::string output;
};

// Starts argv[0] with argv in `directory` (empty: the current one) and `env`, its standard
// output read into a pipe; returns its pid, the read end in *output_fd.
pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& directory, int* output_fd);

// Reads the pipe to its end and reaps the process.
run_result finish_process(pid_t pid, int output_fd);

run_result run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& directory = "");

// Runs argv with descriptor `broken_fd` (1 or 2) a pipe whose reading end is already closed,
// with SIGPIPE ignored before the exec when `ignore_sigpipe`; returns the waitpid status.
int run_with_broken_pipe(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& directory, int broken_fd, bool ignore_sigpipe);

// Polls (up to about 20 s) until a child process of `parent` in a session of its own holds a
// pidfd of `member`: the job's watcher, once the member is in the job (the watcher closes
// what it inherited before it leaves the owner's session). False when none ever does.
bool wait_for_job_watcher(pid_t parent, pid_t member);

// True while the process exists and has not ended (a zombie counts as ended).
bool process_running(pid_t pid);

// Polls until process_running turns false (up to about 10 s).
bool wait_until_gone(pid_t pid);
