/*
 * Records every drive service the front end starts and shuts them all down when a scenario ends.
 * The constructor makes itself the factory drive_process uses, so each QtChildProcess passes
 * through track, which keeps it and appends its output and error chunks to buffers. Each wrapper's
 * QProcess is found as a child object.
 */
#include "DriveServices.h"

#include <QProcess>
#include <QTest>

#include "ScenarioHome.h"
#include "drive/ChildProcess.h"

DriveServices::DriveServices(QString mountPoint) : mountPoint_(std::move(mountPoint)) {
  drive_process::setFactory([this] {
    auto* process = new QtChildProcess;
    track(process);
    return process;
  });
}

DriveServices::~DriveServices() {
  // The factory captures this, so it is cleared before anything else is torn down.
  drive_process::setFactory({});
  closeInputs();
  for (int i = 0; i < count(); ++i) {
    if (waitForExit(i, std::chrono::seconds(15))) continue;
    qWarning("drive service %lld did not end with its input; killed", pid(i));
    program(i)->kill();
    program(i)->waitForFinished(5000);
  }
  // A killed service leaves its mount behind.
  scenario_files::unmount(mountPoint_);
  // Deleted last, because program(i) reaches each QProcess through these wrappers.
  qDeleteAll(started_);
}

void DriveServices::track(QtChildProcess* process) {
  started_ << process;
  connect(process, &ChildProcess::standardOutput, this,
          [this](const QByteArray& chunk) { output_ += chunk; });
  connect(process, &ChildProcess::standardError, this,
          [this](const QByteArray& chunk) { errors_ += chunk; });
}

QProcess* DriveServices::program(int i) const {
  // An index out of range gives nullptr, so pid is then 0 and running false.
  return started_.value(i) ? started_.value(i)->findChild<QProcess*>() : nullptr;
}

qint64 DriveServices::pid(int i) const {
  QProcess* process = program(i);
  return process ? process->processId() : 0;
}

bool DriveServices::running(int i) const {
  QProcess* process = program(i);
  return process && process->state() != QProcess::NotRunning;
}

bool DriveServices::waitForExit(int i, std::chrono::milliseconds timeout) const {
  return QTest::qWaitFor([this, i] { return !running(i); }, int(timeout.count()));
}

void DriveServices::closeInputs() {
  for (int i = 0; i < count(); ++i) {
    if (running(i)) program(i)->closeWriteChannel();
  }
}
