#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

// The service emulator as a child process of the test: started on a free port
// with a state folder of its own, read from its ready line, steered through its
// "/_control/" API and stopped with the test.
class Emulator {
 public:
  Emulator();
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Starts the program and waits for its ready line; false with a reason in error().
  bool start();
  QString error() const { return error_; }
  // Stops the program, so its clients find nothing listening; true once it has ended.
  bool stop();

  QString apiHost() const { return ready_.value("api_host").toString(); }
  QString webHost() const { return ready_.value("web_host").toString(); }
  QString caFile() const { return ready_.value("ca_file").toString(); }
  int port() const { return ready_.value("port").toInt(); }
  QString demoLogin() const { return ready_.value("demo_login").toString(); }
  QString demoPassword() const { return ready_.value("demo_password").toString(); }
  QString demoToken() const { return ready_.value("demo_token").toString(); }
  QString stateDir() const { return stateDir_.path(); }

  // A control request; the answer's JSON, or undefined on failure.
  QJsonValue control(const QByteArray& method, const QString& path,
                     const QJsonValue& body = QJsonValue::Undefined);
  // Forgets rules, recorded requests and data changes.
  bool reset();
  // Adds a steering rule (see the emulator's rules); true when accepted.
  bool addRule(const QJsonObject& rule);
  // The requests recorded so far, oldest first, optionally only those for path.
  QJsonArray requests(const QString& path = QString());

 private:
  QProcess process_;
  QTemporaryDir stateDir_;
  QJsonObject ready_;
  QString error_;
  QNetworkAccessManager network_;
  QSslConfiguration tls_;
};

namespace emulator_requests {

// The value of header name (case-insensitive) of a recorded request, or null.
QJsonValue header(const QJsonObject& request, const QString& name);
// The recorded form fields in order, as "name=value".
QStringList form(const QJsonObject& request);

}  // namespace emulator_requests
