#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace command_line {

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
  parser.process(arguments);
  return StartOptions{parser.isSet(background)};
}

}  // namespace command_line
