#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "MyApp.h"
#include "RestartWidget.h"
#include "app/CloseBehaviour.h"
#include "app/CommandLine.h"
#include "app/ProgramIcon.h"
#include "app/SingleInstance.h"
#include "app/StatusIcon.h"
#include "network/Network.h"

namespace {

void nameTheProgram() {
  QCoreApplication::setApplicationName(QStringLiteral("zornet"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ZORNET_VERSION));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (command_line::asksForTextOnly(argc, argv)) {
    // A terminal without a display gets its answer too.
    QCoreApplication application(argc, argv);
    nameTheProgram();
    command_line::parse(QCoreApplication::arguments());  // prints the text and ends
    return 0;
  }
  QApplication application(argc, argv);
  network::useSystemProxy();
  nameTheProgram();
  QApplication::setApplicationDisplayName(QStringLiteral("Zornet"));
  QApplication::setDesktopFileName(QStringLiteral("zornet"));
  const command_line::StartOptions options = command_line::parse(QApplication::arguments());

  // One front end per user: a later start hands its request to the first and ends.
  SingleInstance instance;
  if (!instance.claim()) {
    const auto request =
        options.background ? SingleInstance::Request::Nothing : SingleInstance::Request::Show;
    return instance.tellFirst(request, std::chrono::seconds(5)) ? 0 : 1;
  }

  // The program lives on without a window while the drive runs; CloseBehaviour
  // decides when it ends.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(program_icon::icon());
  RestartWidget root([] { return new MyApp; });
  std::unique_ptr<StatusIcon> icon;
  if (StatusIcon::available()) icon = std::make_unique<StatusIcon>();
  CloseBehaviour closing(&root, icon.get());
  QObject::connect(&closing, &CloseBehaviour::quitReady, &application, &QApplication::quit);
  QObject::connect(&instance, &SingleInstance::showRequested, &closing,
                   &CloseBehaviour::showWindow);
  if (!options.background) root.show();
  return application.exec();
}
