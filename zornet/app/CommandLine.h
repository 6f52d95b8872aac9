#pragma once

#include <QStringList>

// The front end's command line: --background (start without a window, as at log-in),
// --version and --help. The last two print their text and end the program.
namespace command_line {

struct StartOptions {
  bool background = false;
};

// Whether the command line asks only for a text (--version, --help): that needs no
// display, so it is answered before the GUI application is made.
bool asksForTextOnly(int argc, const char* const* argv);

// Reads arguments (the application's own, program name first). A version or help
// request, or an unknown option, ends the process here with its text.
StartOptions parse(const QStringList& arguments);

}  // namespace command_line
