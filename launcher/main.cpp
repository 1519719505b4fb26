// SPDX-License-Identifier: MIT
// The program's main function: defaults, options, then the launch. It never returns.
#include "launch_settings.h"

extern "C" int wmain(int argc, WCHAR** argv) {
  store_default_settings();
  parse_result parsed = {};
  parse_command_line(argc, argv, &parsed);
  launch_settings.shell_execute.lpParameters = build_parameters(parsed.following, PARAMETERS_ROOM);
  // Without its parameter string the child would start without its arguments, on either road.
  if (!launch_settings.shell_execute.lpParameters)
    fatal_string_error(STRING_LAUNCH_FAILED, ERROR_OUTOFMEMORY, parsed.target);
  launch_settings.parameters_room = PARAMETERS_ROOM;
  if (parsed.unix_target && parsed.target[0] == u'/')
    translate_unix_name(parsed.target);
  else
    search_path(parsed.target);
  // A child that is waited for is tied to start before it is created.
  bool wait = launch_settings.shell_execute.fMask & SEE_MASK_NOCLOSEPROCESS;
  if (wait) tie_children_to_start();
  launch_target();
  if (wait) wait_for_child();
  ExitProcess(0);
}
