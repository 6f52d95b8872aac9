#pragma once

#include <QString>

#include "Result.h"

// "Start with the desktop": a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart/zornet.desktop, else ~/.config/autostart) that starts
// this program with --background at log-in. Used on the UI thread only.
namespace autostart {

QString entryPath();
bool isEnabled();
// Writes the entry for program (this program's own file by default) or removes it.
Status setEnabled(bool enabled, const QString& program = QString());
// The entry's text for program.
QByteArray entryText(const QString& program);

}  // namespace autostart
