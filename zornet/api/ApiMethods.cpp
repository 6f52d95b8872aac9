/*
 * Talks to the service's API and web hosts with multipart POST requests, turns the answers into
 * values or Errors, and keeps what they return in the store. Every request goes through post,
 * which ties the reply's lifetime to a caller's context and emits answerDropped for a reply
 * destroyed before it finished; request adds reading and JSON parsing. Sign-in runs as a chain:
 * the token from the sign-in answer fetches the user's details, then the GUI settings, and then
 * five session records are stored one after another. The playlist list comes from the network when
 * connectivity allows and is stored, with the stored copy as the fallback. api_methods::client
 * hands out one shared instance that the network manager owns.
 */
#include "api/ApiMethods.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <memory>

#include "Logging.h"
#include "ServiceAddresses.h"
#include "api/ApiParsers.h"
#include "config.h"
#include "network/Connectivity.h"
#include "network/Network.h"
#include "store/Database.h"

namespace {

const QByteArray kUserAgent = QByteArrayLiteral("ZornetDrive/1.0 (Windows)");
const QString kDeviceType = QStringLiteral("windows");

// A boundary of letters and digits only, so it needs no quotes in the header:
// some servers refuse the quoted form.
QByteArray makeBoundary() {
  // The fixed prefix is followed by 26 letters or digits, which makes 32 characters in all.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray boundary = QByteArrayLiteral("zornet");
  for (int i = 0; i < 26; ++i) {
    boundary += kAlphabet[QRandomGenerator::global()->bounded(int(sizeof(kAlphabet) - 1))];
  }
  return boundary;
}

// Each field becomes one part named after it, with its value sent as UTF-8. The multipart comes
// back without a parent, so the caller must give it one.
QHttpMultiPart* formData(const QList<std::pair<QString, QString>>& fields,
                         const QByteArray& boundary) {
  auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  body->setBoundary(boundary);
  for (const auto& [name, value] : fields) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    body->append(part);
  }
  return body;
}

// The body of an answer, or the transport failure that left none. An HTTP error
// status with a body is an answer like any other.
Result<QByteArray> answerBody(QNetworkReply* reply) {
  // A reply counts as a transport failure when it has no HTTP status or its error is in the
  // connection or proxy ranges. A status such as 404 or 500 with a body still counts as an answer.
  const QNetworkReply::NetworkError error = reply->error();
  const bool transportFailed =
      !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
      (error >= QNetworkReply::ConnectionRefusedError &&
       error <= QNetworkReply::UnknownNetworkError) ||
      (error >= QNetworkReply::ProxyConnectionRefusedError &&
       error <= QNetworkReply::UnknownProxyError);
  if (transportFailed) {
    // Only scheme, host and port go into the message; the path and query are cut off.
    return failure(QStringLiteral("request to %1 failed: %2")
                       .arg(reply->url().adjusted(QUrl::RemoveQuery | QUrl::RemovePath).toString(),
                            reply->errorString()));
  }
  return reply->readAll();
}

}  // namespace

ServiceHosts ServiceHosts::fromConfiguration() {
  return {service_addresses::apiHost(), service_addresses::webHost(), service_addresses::caFile()};
}

ApiMethods::ApiMethods(ServiceHosts hosts, QNetworkAccessManager& network, Database* database,
                       ConnectivityMonitor* monitor, QObject* parent)
    : QObject(parent),
      hosts_(std::move(hosts)),
      network_(network),
      database_(database),
      monitor_(monitor),
      tls_(network::tls(hosts_.caFile)) {}

// Without an injected store or monitor, the process-wide ones are used. The pointers are only
// borrowed, never deleted here.
Database& ApiMethods::database() const {
  return database_ ? *database_ : DB::open();
}

ConnectivityMonitor& ApiMethods::monitor() const {
  return monitor_ ? *monitor_ : connectivity::monitor();
}

QUrl ApiMethods::endpoint(const QUrl& host, const QString& encodedPath) const {
  QUrl url = host;
  // The path replaces any path the host held. Callers pass it already percent-encoded where
  // needed.
  url.setPath(encodedPath, QUrl::TolerantMode);
  return url;
}

QNetworkReply* ApiMethods::post(QUrl url, const Fields& fields, bool withUserAgent,
                                QObject* context) {
  QNetworkRequest request(url);
  request.setSslConfiguration(tls_);
  // One connection per request, closed once the answer is read.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
  if (withUserAgent) request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
  const QByteArray boundary = makeBoundary();
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("multipart/form-data; boundary=") + boundary);
  QHttpMultiPart* body = formData(fields, boundary);
  QNetworkReply* reply = network_.post(request, body);
  // The body is freed together with the reply that sends it.
  body->setParent(reply);
  // The reply dies with its context, which aborts it: an answer for a discarded
  // screen reaches nobody. A reply deleted after its answer (once read) was not dropped.
  reply->setParent(context);
  // The flag outlives both handlers. The URL is captured now because the reply is already being
  // torn down when destroyed fires.
  auto answered = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::finished, this, [answered] { *answered = true; });
  connect(reply, &QObject::destroyed, this, [this, answered, url = reply->url()] {
    if (!*answered) emit answerDropped(url);
  });
  return reply;
}

void ApiMethods::request(const QUrl& url, const Fields& fields, bool withUserAgent,
                         QObject* context, AnswerDone done) {
  QNetworkReply* reply = post(url, fields, withUserAgent, context);
  // The handler is bound to the reply, so an answer for a deleted context never runs done.
  // deleteLater keeps the reply readable until the handler returns.
  connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    reply->deleteLater();
    Result<QByteArray> body = answerBody(reply);
    if (!body.ok()) return done(body.error());
    Result<QJsonObject> answer = api_parsers::parseAnswer(body.value());
    if (!answer.ok()) return done(answer.error());
    // Callers get both the parsed fields and the raw text; userInfo needs the text to extract the
    // session token.
    done(Answer{answer.value(), QString::fromUtf8(body.value())});
  });
}

void ApiMethods::zornetLogin(const QString& hash, QObject* context, SignInDone done) {
  // A null context means the reply lives as long as this client.
  context = context ? context : this;
  // The hash is percent-encoded into a single path segment, so a slash in it cannot add segments.
  const QUrl url = endpoint(hosts_.apiHost, QStringLiteral("/api2/authByHash/") +
                                                QString::fromLatin1(QUrl::toPercentEncoding(hash)));
  request(url, {{QStringLiteral("device_type"), kDeviceType}}, false, context,
          [this, context, done = std::move(done)](Result<Answer> answer) {
            // Hash sign-in reports success as status "success" and carries its reason in "status"
            // itself; e-mail sign-in below uses "ok" and "message".
            finishSignIn(std::move(answer), QStringLiteral("success"), QStringLiteral("status"),
                         context, done);
          });
}

void ApiMethods::emailLogin(const QString& login, const QString& password, QObject* context,
                            SignInDone done) {
  context = context ? context : this;
  const QUrl url = endpoint(hosts_.webHost, QStringLiteral("/api2/auth/"));
  const Fields fields{{QStringLiteral("login"), login},
                      {QStringLiteral("pass"), password},
                      {QStringLiteral("device_type"), kDeviceType}};
  request(url, fields, false, context,
          [this, context, done = std::move(done)](Result<Answer> answer) {
            finishSignIn(std::move(answer), QStringLiteral("ok"), QStringLiteral("message"),
                         context, done);
          });
}

void ApiMethods::finishSignIn(Result<Answer> answer, const QString& successStatus,
                              const QString& resultField, QObject* context, SignInDone done) {
  if (!answer.ok()) return done(answer.error());
  const QJsonObject& fields = answer.value().fields;
  // A status other than successStatus goes to done as the text of resultField, not as an Error.
  // Only after every session record is stored does done receive "ok".
  if (api_parsers::textField(fields, QStringLiteral("status")) != successStatus) {
    return done(api_parsers::textField(fields, resultField));
  }
  userInfo(answer.value().text, context, [done](Status stored) {
    if (!stored.ok()) return done(stored.error());
    done(std::optional<QString>(QStringLiteral("ok")));
  });
}

void ApiMethods::userInfo(const QString& signInAnswer, QObject* context,
                          std::function<void(Status)> done) {
  context = context ? context : this;
  // When no token can be parsed, done still runs later through the event loop, never inside this
  // call, and only if context still exists.
  Result<QString> token = api_parsers::parseSessionToken(signInAnswer);
  if (!token.ok()) {
    QMetaObject::invokeMethod(
        context, [done, error = token.error()] { done(error); }, Qt::QueuedConnection);
    return;
  }
  const Fields tokenField{{QStringLiteral("token"), token.value()}};
  request(
      endpoint(hosts_.webHost, QStringLiteral("/api2/info/")), tokenField, true, context,
      [this, context, tokenField, token = token.value(), done](Result<Answer> info) {
        if (!info.ok()) return done(info.error());
        Result<api_parsers::UserDetails> user = api_parsers::parseUserDetails(info.value().fields);
        if (!user.ok()) return done(user.error());
        request(endpoint(hosts_.apiHost, QStringLiteral("/api2/zorn_drive_gui")), tokenField, false,
                context,
                [this, context, token, user = user.value(), done](Result<Answer> settings) {
                  if (!settings.ok()) return done(settings.error());
                  Result<QString> format = api_parsers::parseFormat(settings.value().fields);
                  if (!format.ok()) return done(format.error());
                  // Keys and values pair by position: the token, urlname taken from the user's
                  // login, avatar, icon and format.
                  storeSession(
                      {QStringLiteral("token"), QStringLiteral("urlname"), QStringLiteral("avatar"),
                       QStringLiteral("icon"), QStringLiteral("format")},
                      {token, user.login, user.avatar, user.icon, format.value()}, context, done);
                });
      });
}

// Puts the records one after the other, each waited for; the first failure ends it.
void ApiMethods::storeSession(const QStringList& keys, QList<QJsonValue> values, QObject* context,
                              std::function<void(Status)> done) {
  // An empty key list ends the recursion with success; values must be at least as long as keys.
  // Five keys give five puts, each started from the previous put's callback.
  if (keys.isEmpty()) return done(success());
  database().put(keys.first(), values.first(), context,
                 [this, keys, values, context, done](Status stored) {
                   if (!stored.ok()) return done(stored);
                   storeSession(keys.mid(1), values.mid(1), context, done);
                 });
}

void ApiMethods::playlistsList(const QString& urlname, const QString& token, QObject* context,
                               PlaylistsDone done) {
  context = context ? context : this;
  // Connectivity is read once, published to config and captured, so the choice between network and
  // store cannot change while the store opens.
  const Connectivity state = monitor().current();
  config::setConnectivityResult(state);
  database().open(context, [this, urlname, token, state, context, done](Status opened) {
    if (!opened.ok()) {
      qCDebug(lcApi).noquote() << "cannot open the store:" << opened.error().message;
      // A store that cannot open yields Undefined rather than an Error, the same value every
      // fallback here uses for "no list".
      return done(QJsonValue::Undefined);
    }
    if (state == Connectivity::None) return storedPlaylists(context, done);
    fetchPlaylists(urlname, token, context, done);
  });
}

void ApiMethods::fetchPlaylists(const QString& urlname, const QString& token, QObject* context,
                                PlaylistsDone done) {
  QUrl url = endpoint(hosts_.webHost, QStringLiteral("/api2/playlists/index"));
  // The urlname goes percent-encoded into the query, and the token goes into the body.
  url.setQuery(QStringLiteral("urlname=") + QString::fromLatin1(QUrl::toPercentEncoding(urlname)),
               QUrl::TolerantMode);
  QNetworkReply* reply = post(url, {{QStringLiteral("token"), token}}, false, context);

  // The answer's head must arrive within the limit; the body may take its time.
  auto* headLimit = new QTimer(reply);
  headLimit->setSingleShot(true);
  connect(headLimit, &QTimer::timeout, reply, [reply] {
    qCDebug(lcApi) << "the playlist list did not answer in time";
    reply->abort();
  });
  // Arriving headers stop the timer, so a slow body is never aborted. The timer belongs to the
  // reply and is deleted with it.
  connect(reply, &QNetworkReply::metaDataChanged, headLimit, &QTimer::stop);
  headLimit->start(headTimeLimit_);

  connect(reply, &QNetworkReply::finished, reply, [this, reply, context, done] {
    reply->deleteLater();
    Result<QByteArray> body = answerBody(reply);
    // A transport failure skips parsing and reaches the same fallback as an answer that cannot be
    // parsed.
    Result<QJsonObject> answer =
        body.ok() ? api_parsers::parseAnswer(body.value()) : Result<QJsonObject>(body.error());
    if (!answer.ok()) {
      qCDebug(lcApi).noquote() << "playlist list:" << answer.error().message;
      return storedPlaylists(context, done);
    }
    // A parsed answer whose status is not ok is reported as the text "error", and the store is not
    // consulted.
    if (api_parsers::textField(answer.value(), QStringLiteral("status")) != QStringLiteral("ok")) {
      return done(QStringLiteral("error"));
    }
    const QJsonValue playlists = answer.value().value(QStringLiteral("playlists"));
    if (!playlists.isArray()) {
      qCDebug(lcApi) << "playlist list: the answer holds no list";
      return storedPlaylists(context, done);
    }
    keepPlaylists(playlists, context, done);
  });
}

// Replaces the stored list by reading the key, removing it if present, then putting the new list.
// A store failure at any step falls back to whatever list the store still returns, which may be
// none.
void ApiMethods::keepPlaylists(const QJsonValue& playlists, QObject* context, PlaylistsDone done) {
  const QString key = QStringLiteral("playlists");
  auto fallBack = [this, context, done](const Error& error) {
    qCDebug(lcApi).noquote() << "cannot store the playlist list:" << error.message;
    storedPlaylists(context, done);
  };
  auto putList = [this, key, playlists, context, done, fallBack](const char* message) {
    database().put(key, playlists, context, [playlists, done, fallBack, message](Status stored) {
      if (!stored.ok()) return fallBack(stored.error());
      qCDebug(lcApi) << message;
      done(playlists);
    });
  };
  database().get(key, context,
                 [this, key, context, putList, fallBack](Result<Database::Value> old) {
                   if (!old.ok()) return fallBack(old.error());
                   if (!old.value()) return putList("playlists added");
                   database().remove(key, context, [putList, fallBack](Status removed) {
                     if (!removed.ok()) return fallBack(removed.error());
                     putList("playlists removed and updated");
                   });
                 });
}

void ApiMethods::storedPlaylists(QObject* context, PlaylistsDone done) {
  database().get(QStringLiteral("playlists"), context, [done](Result<Database::Value> stored) {
    if (!stored.ok()) {
      qCDebug(lcApi).noquote() << "cannot read the stored playlist list:" << stored.error().message;
      return done(QJsonValue::Undefined);
    }
    // A missing key reads as an empty Value and becomes Undefined, the same as a failed read.
    done(stored.value() ? *stored.value() : QJsonValue(QJsonValue::Undefined));
  });
}

namespace api_methods {

ApiMethods& client() {
  // The QPointer clears itself when the instance is destroyed along with the network manager that
  // parents it. The next call then builds a new instance against the configured hosts.
  static QPointer<ApiMethods> held;
  if (!held) {
    QNetworkAccessManager& manager = network::manager();
    held = new ApiMethods(ServiceHosts::fromConfiguration(), manager, nullptr, nullptr, &manager);
  }
  return *held;
}

}  // namespace api_methods
