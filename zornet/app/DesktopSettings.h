#pragma once

#include <QString>
#include <QtGlobal>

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

// The downloads' bandwidth limit in bytes a second (0: off), sent to the drive service at
// every start of it. A manner of this computer's connection, not of the account: it
// outlives a log-out like the other choices here.
qint64 downloadLimit();
void setDownloadLimit(qint64 bytesPerSecond);

// Whether the status icon already said once that the program keeps running.
bool backgroundNoticeShown();
void setBackgroundNoticeShown();

}  // namespace desktop_settings
