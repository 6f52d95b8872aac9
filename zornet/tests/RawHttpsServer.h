#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslServer>

// A one-answer-fits-all HTTPS server for answers the emulator cannot give (bytes
// that are not UTF-8). It uses the emulator's server certificate, so clients that
// trust the emulator's CA trust it too. Each request gets the same answer body.
class RawHttpsServer : public QObject {
  Q_OBJECT
 public:
  // certificateFile and keyFile: PEM files of the server certificate and its EC key.
  bool listen(const QString& certificateFile, const QString& keyFile);
  quint16 port() const { return server_.serverPort(); }
  void setAnswerBody(const QByteArray& body) { body_ = body; }
  int requestCount() const { return requests_; }

 private:
  void serve(QSslSocket* socket);

  QSslServer server_;
  QByteArray body_;
  int requests_ = 0;
};
