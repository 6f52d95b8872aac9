#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

#include "Result.h"

// The drive service as the front end sees it: a child program with its standard
// input, output and error piped to us. The front end starts it, writes lines to it
// and reads what it prints; it never kills the program or waits for it. Used on
// the UI thread only; output arrives as signals.
class ChildProcess : public QObject {
  Q_OBJECT
 public:
  explicit ChildProcess(QObject* parent = nullptr);

  // Starts program with arguments, all three streams piped, in the working
  // directory of the front end and with environment (the front end's own plus
  // what the caller added). Answers with started or failedToStart, later.
  virtual void start(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment) = 0;
  // Queues bytes for the program's standard input without waiting. Fails with
  // "stdio is not connected" when the program has no open standard input.
  virtual Status write(const QByteArray& bytes) = 0;
  // Closes the program's standard input once what was queued is written: the drive
  // service ends on its own, saving its state and removing its mount.
  virtual void closeInput() = 0;
  // The program's process id while it runs, else 0.
  virtual qint64 processId() const { return 0; }

 signals:
  void started();
  void failedToStart(const QString& reason);
  // One chunk as it was read from the pipe; lines may be split between chunks.
  void standardOutput(const QByteArray& chunk);
  void standardError(const QByteArray& chunk);
  // The program ended after it had started: with exit status code, or killed by
  // signal code when crashed is true. Output read before the end came first.
  void exited(int code, bool crashed);
};

// The real child process through QProcess.
//
// QProcess kills a program that still runs when it is destroyed. The front end must
// never do that: the drive service has to see its input end and unmount on its
// own. So this object is never parented and never deleted: it stays for the rest
// of the run (one small object per started service), and when the front end
// exits, the pipe closes with it and the service ends by itself.
class QtChildProcess : public ChildProcess {
  Q_OBJECT
 public:
  QtChildProcess();

  void start(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment) override;
  Status write(const QByteArray& bytes) override;
  void closeInput() override;
  qint64 processId() const override;

 private:
  class QProcess* process_;
  bool inputOpen_ = false;
};

namespace drive_process {

using Factory = std::function<ChildProcess*()>;

// Makes the process object for a start: a QtChildProcess unless a test has put
// another factory in place. The object is not parented; see QtChildProcess.
ChildProcess* make();
void setFactory(Factory factory);

// Where the drive service program is: beside the front end's own executable
// first, then on PATH; the bare name when neither has it (the start then fails).
QString resolveProgram(const QString& name = QStringLiteral("zorn_drive"));

}  // namespace drive_process
