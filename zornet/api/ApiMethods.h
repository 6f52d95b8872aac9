#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "Result.h"

class ConnectivityMonitor;
class Database;
class QNetworkAccessManager;
class QNetworkReply;

// Where the requests go and which extra CA file to trust.
struct ServiceHosts {
  QUrl apiHost;
  QUrl webHost;
  QString caFile;

  // The build's defaults as overridden by ZORN_API_HOST, ZORN_WEB_HOST, ZORN_CA_FILE.
  static ServiceHosts fromConfiguration();
};

// The front end's client of the service's web API. Every request is an HTTPS POST
// of multipart/form-data text fields on a connection of its own; an answer is
// judged by its body alone (strict UTF-8, a JSON object), never by its HTTP status.
//
// All operations run on the UI thread, return at once and call back later. Each
// is bound to a context object: when the context is destroyed first (a screen
// discarded by a restart), the request is aborted, the rest of the operation does
// not run and nothing is called back (answerDropped says so).
class ApiMethods : public QObject {
  Q_OBJECT
 public:
  // A sign-in gives "ok" once the session is stored, or the service's own text
  // ("status" or "message"), absent when the answer has none.
  using SignInDone = std::function<void(Result<std::optional<QString>>)>;
  // The playlist list, the text "error" when the service refused, or undefined.
  using PlaylistsDone = std::function<void(QJsonValue)>;

  // database and monitor null: the process's store (DB::open) and monitor
  // (connectivity::monitor), looked up at each use.
  ApiMethods(ServiceHosts hosts, QNetworkAccessManager& network, Database* database = nullptr,
             ConnectivityMonitor* monitor = nullptr, QObject* parent = nullptr);

  // Asks whether the browser sign-in of key hash has been confirmed; on "success"
  // stores the session through userInfo and gives "ok", else the "status" value.
  void zornetLogin(const QString& hash, QObject* context, SignInDone done);
  // Signs in by login and password; "ok" once stored, else the "message" value.
  void emailLogin(const QString& login, const QString& password, QObject* context, SignInDone done);
  // Fetches the user's details and drive settings for the token of signInAnswer
  // and stores "token", "urlname", "avatar", "icon" and "format" in that order.
  void userInfo(const QString& signInAnswer, QObject* context, std::function<void(Status)> done);
  // The user's playlists, with the stored copy when offline or when the request
  // fails; the stored copy is replaced by each list the service sends.
  void playlistsList(const QString& urlname, const QString& token, QObject* context,
                     PlaylistsDone done);

  // The time the answer head of the list request may take (2 seconds).
  void setHeadTimeLimit(std::chrono::milliseconds limit) { headTimeLimit_ = limit; }

 Q_SIGNALS:
  // A request of url was aborted because its context went away before the answer came:
  // whatever the service answers reaches nobody.
  void answerDropped(const QUrl& url);

 private:
  using Fields = QList<std::pair<QString, QString>>;
  // An answer's fields and the text they were read from.
  struct Answer {
    QJsonObject fields;
    QString text;
  };
  using AnswerDone = std::function<void(Result<Answer>)>;

  QNetworkReply* post(QUrl url, const Fields& fields, bool withUserAgent, QObject* context);
  void request(const QUrl& url, const Fields& fields, bool withUserAgent, QObject* context,
               AnswerDone done);
  void finishSignIn(Result<Answer> answer, const QString& successStatus, const QString& resultField,
                    QObject* context, SignInDone done);
  void storeSession(const QStringList& keys, QList<QJsonValue> values, QObject* context,
                    std::function<void(Status)> done);
  void fetchPlaylists(const QString& urlname, const QString& token, QObject* context,
                      PlaylistsDone done);
  void keepPlaylists(const QJsonValue& playlists, QObject* context, PlaylistsDone done);
  void storedPlaylists(QObject* context, PlaylistsDone done);
  QUrl endpoint(const QUrl& host, const QString& encodedPath) const;
  Database& database() const;
  ConnectivityMonitor& monitor() const;

  ServiceHosts hosts_;
  QNetworkAccessManager& network_;
  Database* database_;
  ConnectivityMonitor* monitor_;
  QSslConfiguration tls_;
  std::chrono::milliseconds headTimeLimit_ = std::chrono::seconds(2);
};

namespace api_methods {

// The process's client: the configured hosts, the one network access manager of
// the application, the process's store and connectivity monitor.
ApiMethods& client();

}  // namespace api_methods
