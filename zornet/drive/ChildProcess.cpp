#include "drive/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <vector>

ChildProcess::ChildProcess(QObject* parent) : QObject(parent) {
  // Never deleted (see QtChildProcess), so held here for the rest of the run: that keeps
  // it an object in use rather than one lost, for every tool that looks.
  static auto* const kept = new std::vector<ChildProcess*>;
  kept->push_back(this);
}

QtChildProcess::QtChildProcess() : process_(new QProcess(this)) {
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process_, &QProcess::started, this, [this] {
    inputOpen_ = true;
    emit started();
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) emit failedToStart(process_->errorString());
  });
  connect(process_, &QProcess::readyReadStandardOutput, this,
          [this] { emit standardOutput(process_->readAllStandardOutput()); });
  connect(process_, &QProcess::readyReadStandardError, this,
          [this] { emit standardError(process_->readAllStandardError()); });
  connect(process_, &QProcess::finished, this,
          [this](int exitCode, QProcess::ExitStatus exitStatus) {
            inputOpen_ = false;
            // Whatever is still buffered belongs to the run that ended; hand it on first.
            const QByteArray rest = process_->readAllStandardOutput();
            if (!rest.isEmpty()) emit standardOutput(rest);
            // For a crash, QProcess on Unix gives the signal's number as the exit code.
            emit exited(exitCode, exitStatus == QProcess::CrashExit);
          });
}

void QtChildProcess::start(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) {
  process_->setProcessEnvironment(environment);
  process_->start(program, arguments, QIODevice::ReadWrite);
}

qint64 QtChildProcess::processId() const {
  return process_->processId();
}

Status QtChildProcess::write(const QByteArray& bytes) {
  if (!inputOpen_ || process_->state() != QProcess::Running) {
    return failure(QStringLiteral("stdio is not connected"));
  }
  if (process_->write(bytes) != bytes.size()) {
    return failure(QStringLiteral("cannot write to the drive service: ") + process_->errorString());
  }
  return success();
}

void QtChildProcess::closeInput() {
  inputOpen_ = false;
  process_->closeWriteChannel();
}

namespace drive_process {
namespace {

Factory& factory() {
  static Factory held;
  return held;
}

}  // namespace

ChildProcess* make() {
  if (factory()) return factory()();
  return new QtChildProcess;
}

void setFactory(Factory made) {
  factory() = std::move(made);
}

QString resolveProgram(const QString& name) {
  const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(name));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  const QString onPath = QStandardPaths::findExecutable(name);
  return onPath.isEmpty() ? name : onPath;
}

}  // namespace drive_process
