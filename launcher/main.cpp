// The program's main function: defaults, options, then the launch. It never returns.
#include "launch_settings.h"

extern "C" int wmain(int argc, WCHAR** argv, WCHAR** envp) {
  store_default_settings();
  parse_result parsed;
  parse_command_line(argc, argv, &parsed);
  // The parameter string, the target lookup and the launch follow the parser.
  ExitProcess(0);
}
