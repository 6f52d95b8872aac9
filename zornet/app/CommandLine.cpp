/*
 * Reads the front end's command line. asksForTextOnly scans the raw argv for a version or help
 * request before any application object exists, and parse reads the full options with
 * QCommandLineParser.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace command_line {

bool asksForTextOnly(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    // Words after "--" are not options, so a later "--help" there does not count.
    if (argument == "--") return false;
    for (const char* text : {"--version", "-v", "--help", "-h", "-?", "--help-all"}) {
      if (argument == text) return true;
    }
  }
  return false;
}

StartOptions parse(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Zornet keeps the playlists you choose on a drive of their own."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption background(
      QStringLiteral("background"),
      QStringLiteral("Start without a window: the status icon, and the drive when signed in."));
  parser.addOption(background);
  // For help, version or an unknown option, this prints its text and ends the process.
  parser.process(arguments);
  return StartOptions{parser.isSet(background)};
}

}  // namespace command_line
