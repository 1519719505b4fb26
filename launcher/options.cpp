// The option parser: reads the options from argv[1] on into launch_settings and picks the
// target. Every bad command line ends the process with the usage text (string 101).
#include "launch_settings.h"
#include "wide_string.h"

// Options that only set a window state, a creation flag or a mask bit, in the order tested.
struct flag_option {
  const WCHAR* name;
  int show;              // nShow to store, or 0 for none
  DWORD creation_flags;  // bits added to creation_flags
  ULONG mask;            // bits added to fMask
};

static const flag_option flag_options[] = {
    {u"/min", SW_SHOWMINIMIZED, 0, 0},
    {u"/max", SW_SHOWMAXIMIZED, 0, 0},
    {u"/low", 0, IDLE_PRIORITY_CLASS, 0},
    {u"/normal", 0, NORMAL_PRIORITY_CLASS, 0},
    {u"/high", 0, HIGH_PRIORITY_CLASS, 0},
    {u"/realtime", 0, REALTIME_PRIORITY_CLASS, 0},
    {u"/abovenormal", 0, ABOVE_NORMAL_PRIORITY_CLASS, 0},
    {u"/belownormal", 0, BELOW_NORMAL_PRIORITY_CLASS, 0},
    {u"/separate", 0, CREATE_SEPARATE_WOW_VDM, 0},
    {u"/shared", 0, CREATE_SHARED_WOW_VDM, 0},
    {u"/w", 0, 0, SEE_MASK_NOCLOSEPROCESS},
    {u"/wait", 0, 0, SEE_MASK_NOCLOSEPROCESS},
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

#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Whole-string comparison without regard to case, in the user's locale.
static bool option_equals(const WCHAR* argument, const WCHAR* name) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, argument, -1, name, -1) == CSTR_EQUAL;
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

static const flag_option* find_flag_option(const WCHAR* argument) {
  for (SIZE_T k = 0; k < ARRAY_COUNT(flag_options); k++)
    if (option_equals(argument, flag_options[k].name)) return &flag_options[k];
  return nullptr;
}

// A "/machine" value that names none of the architectures prints the usage, silently.
static WORD machine_value(const WCHAR* value) {
  for (SIZE_T k = 0; k < ARRAY_COUNT(machine_names); k++)
    if (option_equals(value, machine_names[k].name)) return machine_names[k].machine;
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

void parse_command_line(int argc, WCHAR** argv, parse_result* result) {
  SHELLEXECUTEINFOW* shell = &launch_settings.shell_execute;
  bool unix_target = false;
  int i = 1;

  // Each argument goes to the first test that takes it; an option with a value leaves i on
  // the value, and every road but the end of the options moves on to the next argument.
  while (i < argc) {
    const WCHAR* a = argv[i];
    if (!launch_settings.title && a[0] == u'"') {
      launch_settings.title = copy_title(a);
    } else if (a[0] != u'/') {
      break;  // the target
    } else if (option_prefix(a, u'd')) {
      const WCHAR* value = a + 2;
      if (!value[0]) {
        if (i + 1 == argc) {
          DBG_ERR(start_channel, "you must specify a directory path for the /d option\n");
          fatal_string(STRING_USAGE);
        }
        value = argv[++i];
      }
      shell->lpDirectory = directory_value(value);
    } else if (option_equals(a, u"/b")) {
      launch_settings.creation_flags &= ~CREATE_NEW_CONSOLE;
    } else if (option_prefix(a, u'i')) {
      DBG_TRACE(start_channel, "/i is ignored\n");
    } else if (const flag_option* flag = find_flag_option(a)) {
      if (flag->show) shell->nShow = flag->show;
      launch_settings.creation_flags |= flag->creation_flags;
      shell->fMask |= flag->mask;
    } else if (option_equals(a, u"/?")) {
      fatal_string(STRING_USAGE);
    } else if (is_option_with_arg(argv, &i, u"/node")) {
      DBG_TRACE(start_channel, "/node is ignored\n");
    } else if (is_option_with_arg(argv, &i, u"/affinity")) {
      DBG_TRACE(start_channel, "/affinity is ignored\n");
    } else if (is_option_with_arg(argv, &i, u"/machine")) {
      launch_settings.machine = machine_value(argv[i]);
    } else if (is_option_with_arg(argv, &i, u"/unix")) {
      unix_target = true;
      break;  // the value is the target
    } else if (option_equals(a, u"/exec")) {
      shell->fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE;
      launch_settings.creation_flags = 0;
      launch_settings.inherit_handles = TRUE;
      unix_target = false;
      i++;
      break;  // the next argument, if any, is the target
    } else if (is_option_with_arg(argv, &i, u"/progIDOpen")) {
      shell->lpClass = argv[i];
      shell->fMask |= SEE_MASK_CLASSNAME;
      i++;
      if (i == argc) fatal_string(STRING_USAGE);  // no document to open
      unix_target = true;
      break;  // the document is the target
    } else {
      DBG_ERR(start_channel, "Unknown option '%s'\n", dbg_wstr(a));
      fatal_string(STRING_USAGE);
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
