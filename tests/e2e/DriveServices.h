#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

class QProcess;
class QtChildProcess;

// Every drive service the front end starts during a scenario: the real zorn_drive
// program, started through the front end's own process class, watched from beside
// it. While it lives it is the front end's process factory.
//
// The front end never ends a service; it drops its handle and relies on the pipe.
// The destructor therefore does what a quitting front end causes: it closes every
// service's standard input, waits for the programs to end, kills those that do not
// and clears a mount left behind, so a failed scenario leaves nothing running.
class DriveServices : public QObject {
  Q_OBJECT
 public:
  explicit DriveServices(QString mountPoint);
  ~DriveServices() override;

  // How many services were started, oldest first.
  int count() const { return int(started_.size()); }
  // The program behind the i-th start.
  QProcess* program(int i) const;
  qint64 pid(int i) const;
  bool running(int i) const;
  // Waits until the i-th program has ended; false when it still runs after timeout.
  bool waitForExit(int i, std::chrono::milliseconds timeout) const;

  // Closes the standard input of every service, as the end of the front end does.
  void closeInputs();

  // Every byte the services wrote to standard output and standard error, in order.
  QByteArray output() const { return output_; }
  QByteArray errors() const { return errors_; }

 private:
  void track(QtChildProcess* process);

  QString mountPoint_;
  QList<QtChildProcess*> started_;  // owned: the front end never deletes them
  QByteArray output_;
  QByteArray errors_;
};
