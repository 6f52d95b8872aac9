/*
 * Runs the service emulator as a child process of a test. `start` launches it with its own
 * temporary state folder and the shared audio cache. It then reads one JSON line from stdout; the
 * header's accessors take the addresses, CA file, port and demo credentials from it. `control`
 * sends HTTPS requests to `apiHost` plus a path, with a TLS configuration that trusts the
 * emulator's CA, and waits on the event loop. `reset`, `addRule` and `requests` are built on it,
 * so `start` must succeed first. `stop` and the destructor end the process.
 */
#include "Emulator.h"

#include <sys/prctl.h>

#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTest>
#include <QUrlQuery>
#include <csignal>

Emulator::Emulator() {
  process_.setProgram(QStringLiteral(ZORNET_EMULATOR_PATH));
  // stdout then carries only the ready line, and stderr stays separate for the error message.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  // A test that is killed (a time-out) runs no destructor; the emulator goes with it.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

Emulator::~Emulator() {
  stop();
}

// Sends SIGTERM and waits up to 5 s, then kills and waits 5 s more. Returns false only if the
// process survived both.
bool Emulator::stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  return process_.state() == QProcess::NotRunning;
}

bool Emulator::start() {
  // Every test of the build shares the encoded audio: encoding it again for each emulator
  // only costs time.
  process_.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--state-dir"), stateDir_.path(),
                         QStringLiteral("--audio-cache"),
                         QStringLiteral(ZORNET_EMULATOR_AUDIO_CACHE)});
  process_.start();
  if (!process_.waitForStarted(10000)) {
    error_ = QStringLiteral("cannot start the emulator: ") + process_.errorString();
    return false;
  }
  // Waits up to 30 s for a full line or for the process to end; `canReadLine` is checked again
  // because the process may exit without writing one.
  if (!QTest::qWaitFor(
          [this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
          30000) ||
      !process_.canReadLine()) {
    error_ =
        QStringLiteral("no ready line: ") + QString::fromLocal8Bit(process_.readAllStandardError());
    return false;
  }
  // Text that is not JSON, or a JSON array, gives an empty object, which counts as failure.
  ready_ = QJsonDocument::fromJson(process_.readLine()).object();
  if (ready_.isEmpty()) {
    error_ = QStringLiteral("the ready line is not JSON");
    return false;
  }
  // Starts from the defaults so the system CAs stay, then adds the emulator's CA from the path in
  // the ready line.
  tls_ = QSslConfiguration::defaultConfiguration();
  tls_.addCaCertificates(QSslCertificate::fromPath(caFile(), QSsl::Pem));
  return true;
}

QJsonValue Emulator::control(const QByteArray& method, const QString& path,
                             const QJsonValue& body) {
  QNetworkRequest request(QUrl(apiHost() + path));
  request.setSslConfiguration(tls_);
  QByteArray payload;
  // An undefined body sends no payload and no content type. Arrays are sent as arrays; any other
  // value goes through `toObject`.
  if (!body.isUndefined()) {
    payload = body.isArray() ? QJsonDocument(body.toArray()).toJson()
                             : QJsonDocument(body.toObject()).toJson();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }
  QNetworkReply* reply = network_.sendCustomRequest(request, method, payload);
  // After 15 s the request is aborted. The reply then carries an error, so `Undefined` is returned
  // below.
  if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000)) {
    reply->abort();
  }
  const QByteArray answer = reply->readAll();
  const bool failed = reply->error() != QNetworkReply::NoError;
  // `deleteLater`, because the reply may still be in use by `network_`'s signal handling.
  reply->deleteLater();
  if (failed) return QJsonValue::Undefined;
  const QJsonDocument document = QJsonDocument::fromJson(answer);
  // An answer that is not JSON yields an empty object, not undefined.
  return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

bool Emulator::reset() {
  // A failed request yields an empty object, whose missing "status" compares false.
  return control("POST", QStringLiteral("/_control/reset")).toObject().value("status") ==
         QJsonValue("ok");
}

bool Emulator::addRule(const QJsonObject& rule) {
  return control("POST", QStringLiteral("/_control/rules"), rule).toObject().value("status") ==
         QJsonValue("ok");
}

QJsonArray Emulator::requests(const QString& path) {
  QString query = QStringLiteral("/_control/requests");
  if (!path.isEmpty()) {
    // Every character that is not unreserved is encoded, so "/support/add" is sent as
    // "%2Fsupport%2Fadd".
    query += QStringLiteral("?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path));
  }
  return control("GET", query).toArray();
}

namespace emulator_requests {

// Headers are recorded as [name, value] pairs; the first pair whose name matches wins, and `Null`
// is returned when none matches.
QJsonValue header(const QJsonObject& request, const QString& name) {
  for (const QJsonValue& pair : request.value("headers").toArray()) {
    if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
      return pair.toArray().at(1);
    }
  }
  return QJsonValue::Null;
}

QStringList form(const QJsonObject& request) {
  QStringList fields;
  for (const QJsonValue& pair : request.value("form").toArray()) {
    // A pair ["a", "1"] becomes "a=1".
    fields << pair.toArray().at(0).toString() + u'=' + pair.toArray().at(1).toString();
  }
  return fields;
}

}  // namespace emulator_requests
