// SPDX-License-Identifier: MIT
// Helper child for the launch tests: records what it was started with, then exits as told.
//
// RECORD_FILE        where to write the record (written to a temporary name, then renamed, so
//                    a reader never sees half of it)
// RECORD_EXIT        the exit code (default 0)
// RECORD_SIGNAL      kill itself with this signal instead of exiting
// RECORD_SLEEP       seconds to sleep after writing the record
// RECORD_GRANDCHILD  when set, first starts a child of its own that sleeps 60 s
//
// The record is a list of entries "key length:bytes\n"; keys: arg (each argv element), cwd,
// env (each environment entry), nice, fd (each open descriptor), sigpipe ("ignored" or
// "default"), pid, grandchild.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

extern char** environ;

static void entry(std::string* out, const char* key, const std::string& value) {
  *out += key;
  *out += ' ';
  *out += std::to_string(value.size());
  *out += ':';
  *out += value;
  *out += '\n';
}

int main(int argc, char** argv) {
  const char* file = getenv("RECORD_FILE");
  pid_t grandchild = 0;
  if (getenv("RECORD_GRANDCHILD")) {
    grandchild = fork();
    if (grandchild == 0) {
      sleep(60);
      _exit(0);
    }
  }
  if (file) {
    std::string record;
    for (int i = 0; i < argc; i++) entry(&record, "arg", argv[i]);
    char cwd[4096];
    entry(&record, "cwd", getcwd(cwd, sizeof(cwd)) ? cwd : "");
    for (char** e = environ; *e; e++) entry(&record, "env", *e);
    entry(&record, "nice", std::to_string(getpriority(PRIO_PROCESS, 0)));
    if (DIR* dir = opendir("/proc/self/fd")) {
      int own = dirfd(dir);
      while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.' || atoi(d->d_name) == own) continue;
        entry(&record, "fd", d->d_name);
      }
      closedir(dir);
    }
    struct sigaction pipe_action;
    sigaction(SIGPIPE, nullptr, &pipe_action);
    entry(&record, "sigpipe", pipe_action.sa_handler == SIG_IGN ? "ignored" : "default");
    entry(&record, "pid", std::to_string(getpid()));
    if (grandchild > 0) entry(&record, "grandchild", std::to_string(grandchild));
    std::string temporary = std::string(file) + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) return 100;
    bool written = fwrite(record.data(), 1, record.size(), f) == record.size();
    if (fclose(f) != 0 || !written) return 100;
    if (rename(temporary.c_str(), file) != 0) return 101;
  }
  if (const char* s = getenv("RECORD_SLEEP")) sleep(atoi(s));
  if (const char* s = getenv("RECORD_SIGNAL")) {
    signal(atoi(s), SIG_DFL);
    raise(atoi(s));
  }
  const char* code = getenv("RECORD_EXIT");
  return code ? atoi(code) : 0;
}
