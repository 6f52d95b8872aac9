#include <QApplication>

#include "MyApp.h"
#include "RestartWidget.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  RestartWidget root([] { return new MyApp; });
  root.show();
  return application.exec();
}
