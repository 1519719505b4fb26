// SPDX-License-Identifier: MIT
// The launcher's process-wide launch settings and the operations that fill and use them:
// option parsing and fatal messages, the parameter string and launch, the target lookup.
#pragma once

#include "../debug/debug_channel.h"
#include "../platform/win32/windows.h"

// String table ids (launcher/start.rc).
#define STRING_USAGE 101
#define STRING_LAUNCH_FAILED 103
#define STRING_UNIX_NAME_FAILED 104

struct launch_settings_record {
  SHELLEXECUTEINFOW shell_execute;
  WCHAR* title;
  DWORD creation_flags;
  WORD machine;
  BOOL inherit_handles;
  // Units free before lpParameters in its block (PARAMETERS_ROOM when wmain had it built), where
  // the direct launch writes the quoted file name and a blank instead of copying both.
  SIZE_T parameters_room;
};

// All zero before the program runs; store_default_settings fills in the defaults.
extern launch_settings_record launch_settings;

// The launcher's own debug channel, "start".
extern dbg_channel start_channel;

// What the option parser hands on besides the settings.
struct parse_result {
  const WCHAR* target;  // an argv element, or "cmd.exe" when the arguments ran out
  WCHAR** following;    // the arguments after the target, up to argv's null entry
  bool unix_target;     // "/unix" or "/progIDOpen" ended the options
};

// The environment is read through GetEnvironmentVariableW alone: wmain takes no envp.
extern "C" int wmain(int argc, WCHAR** argv);

// Stores cbSize, the mask 0x500, "open", SW_SHOWNORMAL and CREATE_NEW_CONSOLE; zeroes the rest.
void store_default_settings(void);

// Reads the options from argv[1] on into launch_settings and picks the target. Ends the
// process with the usage text (exit code 1) for "/?" and for every bad command line.
void parse_command_line(int argc, WCHAR** argv, parse_result* result);

// True when argv[*index] is the option `name` (case-blind) and a value follows; *index then
// points at the value. False leaves *index alone. A matching option without a value ends the
// process with the usage text.
bool is_option_with_arg(WCHAR** argv, int* index, const WCHAR* name);

// Fatal operations: write to standard output and end the process with exit code 1.
[[noreturn]] void fatal_string(UINT id);
[[noreturn]] void fatal_string_error(UINT id, DWORD error, const WCHAR* name);
[[noreturn]] void fatal_error(const WCHAR* text, DWORD error, const WCHAR* name);

// Writes a null-terminated wide text to standard output: the console if it is one, else the
// OEM code page's bytes. Nothing is reported back.
void output(const WCHAR* text);

// The parameter string for the arguments after the target: each quoted so that the child's
// run time splits it back exactly, one blank between them. One allocation; null when it fails.
// With `room`, the string begins that many units into its block (which is then never freed:
// the launch's string lives to the end), so that a command line can be made in front of it.
WCHAR* build_parameters(WCHAR** following, SIZE_T room = 0);
// The room wmain asks for: the quoted full name of a file the lookup finds, and a blank.
#define PARAMETERS_ROOM (MAX_PATH + 3)
// The same string by the quoting rule's plain steps, a unit at a time: the reference that the
// fuzz target holds build_parameters' vector path to.
WCHAR* build_parameters_plain(WCHAR** following);

// Starts lpFile with lpParameters (never null here: wmain ends the process when the parameter
// string could not be made): CreateProcessW for an executable image, ShellExecuteExW otherwise
// (with the PATHEXT retry). Returns only when the launch succeeded, leaving the child's handle
// in hProcess, or null where the shell opened a document without starting a process (the
// wait then has nothing to wait for).
void launch_target(void);

// Before a launch that is waited for: makes the kill-on-close job and puts start in it, so
// that the child is in the job from its creation on. Ends the process with string 103 when
// the job cannot be had, before any child runs.
void tie_children_to_start(void);

// Ignores Ctrl+C, lets the child's own children break away from the job, makes sure
// hProcess is in it, waits and exits with its code; with no hProcess, exits with 0 at once.
[[noreturn]] void wait_for_child(void);

// Opens a Unix path through "\\?\unix" and stores its DOS name in lpFile (and, when no
// directory was given, its directory in lpDirectory). Ends with string 104 when it can't.
void translate_unix_name(const WCHAR* target);

// Looks the target up in the current directory and PATH (or in its own directory) with the
// PATHEXT extensions; stores the file found, or the target as given, in lpFile.
void search_path(const WCHAR* target);

// Whether a name with this extension appended can only be found as a listed name that spells
// it: the extension starts with a full stop and holds nothing that makes the name another path
// or another name (a separator, a wildcard, a trailing full stop or blank).
bool listed_as_written(const WCHAR* extension, SIZE_T length);

// The first extension below `limit` (of `count`, by start and length) that `name` spells after
// its first `part` units, which must be `file_part` case-blind (as names compare); `limit` when
// none is. Extensions longer than `longest` or that listed_as_written refuses are passed over.
SIZE_T spelled_extension(const WCHAR* name, const WCHAR* file_part, SIZE_T part,
                         const WCHAR* extensions, const WORD* start, const WORD* length,
                         SIZE_T limit, SIZE_T longest);

// The FNV-1a hash of n wide characters.
DWORD wide_hash(const WCHAR* text, SIZE_T n);

// Lists the distinct elements of `extensions` (a PATHEXT value of at most 65,535 units) in
// their order, by start and length; returns how many. An element given again would find
// nothing the first did not. `slots` (slot_count of them, a power of two at least twice the
// elements) is the table it works in.
SIZE_T distinct_extensions(const WCHAR* extensions, WORD* start, WORD* length, WORD* slots,
                           SIZE_T slot_count);

// Cuts the next element off a search list at `position`: it runs to the first semicolon
// outside double quotes (each double quote switches in and out), and that semicolon is
// consumed. *length is the element's length, enclosing quotes included; returns the position
// after it. An unclosed quote makes the rest of the list one element.
const WCHAR* next_search_element(const WCHAR* position, SIZE_T* length);
