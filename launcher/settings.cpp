// SPDX-License-Identifier: MIT
// The process-wide launch settings, their defaults, and the launcher's debug channel.
#include "launch_settings.h"

launch_settings_record launch_settings;

dbg_channel start_channel = {DBG_FLAGS_UNRESOLVED, "start"};

void store_default_settings(void) {
  launch_settings = launch_settings_record{};
  launch_settings.shell_execute.cbSize = sizeof(SHELLEXECUTEINFOW);
  launch_settings.shell_execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  launch_settings.shell_execute.lpVerb = u"open";
  launch_settings.shell_execute.nShow = SW_SHOWNORMAL;
  launch_settings.creation_flags = CREATE_NEW_CONSOLE;
  launch_settings.inherit_handles = FALSE;
}
