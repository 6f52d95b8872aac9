#include "drive/DriveControl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>

#include "ServiceAddresses.h"
#include "api/ApiParsers.h"
#include "config.h"
#include "drive/ChildProcess.h"
#include "store/Database.h"

namespace drive_control {
namespace {

QNetworkAccessManager& network() {
  static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
  return *manager;
}

QNetworkReply* postToken(const QUrl& url, const QString& token) {
  QNetworkRequest request(url);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  const QString caFile = service_addresses::caFile();
  if (!caFile.isEmpty()) tls.addCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
  request.setSslConfiguration(tls);
  auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart field;
  field.setHeader(QNetworkRequest::ContentDispositionHeader,
                  QStringLiteral("form-data; name=\"token\""));
  field.setBody(token.toUtf8());
  body->append(field);
  QNetworkReply* reply = network().post(request, body);
  body->setParent(reply);
  return reply;
}

}  // namespace

bool start(const QString& token, QObject* context, std::function<void(ChildProcess*)> started) {
  if (config::process()) return false;
  ChildProcess* process = drive_process::make();
  const QString program = drive_process::resolveProgram();
  // The handle is held even when the screen that asked is gone by then: a running
  // service must never be left without its owner.
  QObject::connect(process, &ChildProcess::started, process, [process] {
    if (!config::process()) config::setProcess(process);
  });
  QObject::connect(process, &ChildProcess::started, context, [process, started] {
    if (config::process() == process && started) started(process);
  });
  QObject::connect(process, &ChildProcess::failedToStart, context,
                   [program](const QString& reason) {
                     qWarning().noquote() << "cannot start" << program << ":" << reason;
                   });
  // The token goes on the command line: that is how the service takes it.
  process->start(program, {QStringLiteral("-token"), token});
  return true;
}

Status writeCommand(const QByteArray& line) {
  ChildProcess* process = config::process();
  if (!process) return failure(QStringLiteral("the drive service is not running"));
  return process->write(line);
}

void refreshFormat(const QString& token, QObject* context) {
  QUrl url = service_addresses::apiHost();
  url.setPath(QStringLiteral("/api2/zorn_drive_gui"));
  QNetworkReply* reply = postToken(url, token);
  QPointer<QObject> guard(context);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard] {
    reply->deleteLater();
    if (!guard) return;
    const Result<QJsonObject> answer = api_parsers::parseAnswer(reply->readAll());
    if (!answer.ok()) {
      qDebug().noquote() << "format refresh failed:" << answer.error().message;
      return;
    }
    const Result<QString> format = api_parsers::parseFormat(answer.value());
    if (!format.ok()) {
      qDebug().noquote() << "format refresh failed:" << format.error().message;
      return;
    }
    DB::open().put(QStringLiteral("format"), format.value(), guard, [](Status stored) {
      if (!stored.ok()) qDebug().noquote() << "format not stored:" << stored.error().message;
    });
  });
}

}  // namespace drive_control
