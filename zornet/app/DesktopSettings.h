#pragma once

#include <QString>

// The front end's own preferences for life on the desktop, kept apart from the
// session store (they outlive a log-out): in $XDG_CONFIG_HOME/zornet/desktop.conf on
// Linux. Used on the UI thread only.
namespace desktop_settings {

// What closing the window does while signed in, where the desktop has no status area.
enum class CloseChoice {
  Ask,          // not decided yet: the first close asks
  KeepRunning,  // the window goes, the program and the drive stay
  Quit,         // the program ends, and the drive with it
};

CloseChoice closeChoice();
void setCloseChoice(CloseChoice choice);

// Whether the status icon already said once that the program keeps running.
bool backgroundNoticeShown();
void setBackgroundNoticeShown();

}  // namespace desktop_settings
