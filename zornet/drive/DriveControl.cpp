/*
 * Posts the given token to the API host's drive endpoint as a form field, reads the format from
 * the answer and stores it in the database under "format". Each failure along the way, whether a
 * bad answer, a missing format or a failed store, is only logged at debug level and changes
 * nothing.
 */
#include "drive/DriveControl.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include "Logging.h"
#include "ServiceAddresses.h"
#include "api/ApiParsers.h"
#include "network/Network.h"
#include "store/Database.h"

namespace drive_control {
namespace {

QNetworkReply* postToken(const QUrl& url, const QString& token) {
  QNetworkRequest request(url);
  request.setSslConfiguration(network::serviceTls());
  auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart field;
  field.setHeader(QNetworkRequest::ContentDispositionHeader,
                  QStringLiteral("form-data; name=\"token\""));
  field.setBody(token.toUtf8());
  body->append(field);
  QNetworkReply* reply = network::manager().post(request, body);
  // The body has to outlive the upload, so it is handed to the reply and deleted with it.
  body->setParent(reply);
  return reply;
}

}  // namespace

void refreshFormat(const QString& token, QObject* context) {
  QUrl url = service_addresses::apiHost();
  url.setPath(QStringLiteral("/api2/zorn_drive_gui"));
  QNetworkReply* reply = postToken(url, token);
  QPointer<QObject> guard(context);
  // The reply is scheduled for deletion first, so it is freed on every path. The guard is checked
  // after that: a destroyed context drops the answer, but the reply still goes.
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard] {
    reply->deleteLater();
    if (!guard) return;
    // The answer is parsed in two steps, first the reply's envelope and then the format inside it;
    // either failure ends here.
    const Result<QJsonObject> answer = api_parsers::parseAnswer(reply->readAll());
    if (!answer.ok()) {
      qCDebug(lcApi).noquote() << "format refresh failed:" << answer.error().message;
      return;
    }
    const Result<QString> format = api_parsers::parseFormat(answer.value());
    if (!format.ok()) {
      qCDebug(lcApi).noquote() << "format refresh failed:" << format.error().message;
      return;
    }
    DB::open().put(QStringLiteral("format"), format.value(), guard, [](Status stored) {
      if (!stored.ok()) qCDebug(lcApi).noquote() << "format not stored:" << stored.error().message;
    });
  });
}

}  // namespace drive_control
