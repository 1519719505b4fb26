// SPDX-License-Identifier: MIT
// The option parser: reads the options from argv[1] on into launch_settings and picks the
// target. Every bad command line ends the process with the usage text (string 101).
#include "launch_settings.h"
#include "wide_string.h"

// How an argument is recognised as an option. The argument goes to the first row of
// option_rules that takes it.
enum option_match {
  match_title,       // begins with a double quote, while no title is set
  match_target,      // does not begin with a slash: the options end here
  match_letter,      // a slash and the row's letter in either case, then anything
  match_exact,       // the row's name as a whole, without regard to case
  match_with_value,  // the row's name as a whole; the next argument is its value
};

// What a recognised option does; parse_command_line carries each out.
enum option_action {
  take_title,
  take_target,
  take_directory,
  take_no_console,
  ignore_option,
  take_flags,
  show_usage,
  take_machine,
  take_unix_target,
  take_exec,
  take_prog_id,
};

struct option_rule {
  option_match match;
  const WCHAR* name;  // the option, or the letter for match_letter
  option_action action;
  int show;              // take_flags: nShow to store, or 0 for none
  DWORD creation_flags;  // take_flags: bits added to creation_flags
  ULONG mask;            // take_flags: bits added to fMask
  const char* ignored;   // ignore_option: the option as its trace message names it
};

// Every option, in the order the parser tests them.
static const option_rule option_rules[] = {
    {match_title, nullptr, take_title, 0, 0, 0, nullptr},
    {match_target, nullptr, take_target, 0, 0, 0, nullptr},
    {match_letter, u"d", take_directory, 0, 0, 0, nullptr},
    {match_exact, u"/b", take_no_console, 0, 0, 0, nullptr},
    {match_letter, u"i", ignore_option, 0, 0, 0, "/i"},
    {match_exact, u"/min", take_flags, SW_SHOWMINIMIZED, 0, 0, nullptr},
    {match_exact, u"/max", take_flags, SW_SHOWMAXIMIZED, 0, 0, nullptr},
    {match_exact, u"/low", take_flags, 0, IDLE_PRIORITY_CLASS, 0, nullptr},
    {match_exact, u"/normal", take_flags, 0, NORMAL_PRIORITY_CLASS, 0, nullptr},
    {match_exact, u"/high", take_flags, 0, HIGH_PRIORITY_CLASS, 0, nullptr},
    {match_exact, u"/realtime", take_flags, 0, REALTIME_PRIORITY_CLASS, 0, nullptr},
    {match_exact, u"/abovenormal", take_flags, 0, ABOVE_NORMAL_PRIORITY_CLASS, 0, nullptr},
    {match_exact, u"/belownormal", take_flags, 0, BELOW_NORMAL_PRIORITY_CLASS, 0, nullptr},
    {match_exact, u"/separate", take_flags, 0, CREATE_SEPARATE_WOW_VDM, 0, nullptr},
    {match_exact, u"/shared", take_flags, 0, CREATE_SHARED_WOW_VDM, 0, nullptr},
    {match_exact, u"/w", take_flags, 0, 0, SEE_MASK_NOCLOSEPROCESS, nullptr},
    {match_exact, u"/wait", take_flags, 0, 0, SEE_MASK_NOCLOSEPROCESS, nullptr},
    {match_exact, u"/?", show_usage, 0, 0, 0, nullptr},
    {match_with_value, u"/node", ignore_option, 0, 0, 0, "/node"},
    {match_with_value, u"/affinity", ignore_option, 0, 0, 0, "/affinity"},
    {match_with_value, u"/machine", take_machine, 0, 0, 0, nullptr},
    {match_with_value, u"/unix", take_unix_target, 0, 0, 0, nullptr},
    {match_exact, u"/exec", take_exec, 0, 0, 0, nullptr},
    {match_with_value, u"/progIDOpen", take_prog_id, 0, 0, 0, nullptr},
};

struct machine_name {
  const WCHAR* name;
  WORD machine;
};

static const machine_name machine_names[] = {
    {u"x86", IMAGE_FILE_MACHINE_I386},
    {u"amd64", IMAGE_FILE_MACHINE_AMD64},
    {u"arm", IMAGE_FILE_MACHINE_ARMNT},
    {u"arm64", IMAGE_FILE_MACHINE_ARM64},
};

// Whole-string comparison without regard to case. The invariant locale, not the user's: under
// Turkish or Azeri rules I and i are no case pair, and /WAIT would be no option there.
static bool option_equals(const WCHAR* argument, const WCHAR* name) {
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, argument, -1, name, -1) == CSTR_EQUAL;
}

// A slash, then `letter` in either case; whatever follows belongs to the option.
static bool option_prefix(const WCHAR* argument, WCHAR letter) {
  return argument[0] == u'/' && (argument[1] | 0x20) == letter;
}

// Room for `chars` wide characters. The launch can't go on without it, so a failure ends the
// process with the launch failure text for `argument`.
static WCHAR* allocate_wide(SIZE_T chars, const WCHAR* argument) {
  WCHAR* memory = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, chars * sizeof(WCHAR));
  if (!memory) fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, argument);
  return memory;
}

// The title: the argument with every double quote left out. It begins with one, so a buffer
// of the argument's length holds the rest and the null.
static WCHAR* copy_title(const WCHAR* argument) {
  WCHAR* title = allocate_wide(wide_length(argument), argument);
  WCHAR* to = title;
  for (const WCHAR* from = argument; *from; from++)
    if (*from != u'"') *to++ = *from;
  *to = 0;
  return title;
}

// A directory enclosed in double quotes loses them; any other value is used as it is.
static const WCHAR* directory_value(const WCHAR* value) {
  SIZE_T n = wide_length(value);
  if (n < 2 || value[0] != u'"' || value[n - 1] != u'"') return value;
  WCHAR* copy = allocate_wide(n + 1, value);
  wide_copy(copy, value);
  copy[n - 1] = 0;
  return copy + 1;
}

// A "/machine" value that names none of the architectures prints the usage, silently.
static WORD machine_value(const WCHAR* value) {
  for (const machine_name& known : machine_names)
    if (option_equals(value, known.name)) return known.machine;
  fatal_string(STRING_USAGE);
}

bool is_option_with_arg(WCHAR** argv, int* index, const WCHAR* name) {
  if (!option_equals(argv[*index], name)) return false;
  *index += 1;
  // An empty argument is a value; only the end of the vector is missing one.
  if (argv[*index]) return true;
  DBG_ERR(start_channel, "missing argument for %s\n", dbg_wstr(name));
  fatal_string(STRING_USAGE);
}

// Whether `rule` takes argv[*index]. A row with a value moves *index onto the value, and ends
// the process with the usage text when there is none.
static bool rule_takes(const option_rule* rule, WCHAR** argv, int* index) {
  const WCHAR* a = argv[*index];
  switch (rule->match) {
    case match_title:
      return !launch_settings.title && a[0] == u'"';
    case match_target:
      return a[0] != u'/';
    case match_letter:
      return option_prefix(a, rule->name[0]);
    case match_exact:
      return option_equals(a, rule->name);
    case match_with_value:
      return is_option_with_arg(argv, index, rule->name);
  }
  return false;
}

static const option_rule* find_rule(WCHAR** argv, int* index) {
  for (const option_rule& rule : option_rules)
    if (rule_takes(&rule, argv, index)) return &rule;
  return nullptr;
}

void parse_command_line(int argc, WCHAR** argv, parse_result* result) {
  SHELLEXECUTEINFOW* shell = &launch_settings.shell_execute;
  bool unix_target = false;
  bool options_end = false;
  int i = 1;

  // An option with a value leaves i on the value; every action but the end of the options
  // moves on to the next argument.
  while (i < argc && !options_end) {
    const WCHAR* a = argv[i];
    const option_rule* rule = find_rule(argv, &i);
    if (!rule) {
      DBG_ERR(start_channel, "Unknown option '%s'\n", dbg_wstr(a));
      fatal_string(STRING_USAGE);
    }
    switch (rule->action) {
      case take_title:
        launch_settings.title = copy_title(a);
        break;
      case take_target:
        options_end = true;
        continue;
      case take_directory: {
        const WCHAR* value = a + 2;
        if (!value[0]) {
          if (i + 1 == argc) {
            DBG_ERR(start_channel, "you must specify a directory path for the /d option\n");
            fatal_string(STRING_USAGE);
          }
          value = argv[++i];
        }
        shell->lpDirectory = directory_value(value);
        break;
      }
      case take_no_console:
        launch_settings.creation_flags &= ~CREATE_NEW_CONSOLE;
        break;
      case ignore_option:
        DBG_TRACE(start_channel, "%s is ignored\n", rule->ignored);
        break;
      case take_flags:
        if (rule->show) shell->nShow = rule->show;
        launch_settings.creation_flags |= rule->creation_flags;
        shell->fMask |= rule->mask;
        break;
      case show_usage:
        fatal_string(STRING_USAGE);
      case take_machine:
        launch_settings.machine = machine_value(argv[i]);
        break;
      case take_unix_target:
        unix_target = true;
        options_end = true;  // the value is the target
        continue;
      case take_exec:
        shell->fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE;
        launch_settings.creation_flags = 0;
        launch_settings.inherit_handles = TRUE;
        unix_target = false;
        options_end = true;  // the next argument, if any, is the target
        break;
      case take_prog_id:
        shell->lpClass = argv[i];
        shell->fMask |= SEE_MASK_CLASSNAME;
        i++;
        if (i == argc) fatal_string(STRING_USAGE);  // no document to open
        unix_target = true;
        options_end = true;  // the document is the target
        continue;
    }
    i++;
  }

  if (i >= argc) {
    // The arguments ran out before a target: a command prompt, with nothing after it.
    result->target = u"cmd.exe";
    result->following = argv + (argc > 0 ? argc : 0);
  } else {
    result->target = argv[i];
    result->following = argv + i + 1;
  }
  result->unix_target = unix_target;
}
