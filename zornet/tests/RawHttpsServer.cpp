/*
 * Serves one fixed HTTPS answer on a local port the system picks. listen loads the certificate and
 * key and routes each pending connection to serve. serve buffers each socket's bytes until the
 * head and its declared body have arrived, then counts the request, writes the stored body behind
 * a 200 head and closes the connection.
 */
#include "RawHttpsServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

bool RawHttpsServer::listen(const QString& certificateFile, const QString& keyFile) {
  const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
  QFile key(keyFile);
  if (certificates.isEmpty() || !key.open(QIODevice::ReadOnly)) return false;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certificates.first());
  // The key file must hold an EC key in PEM form, since the key is read only as such.
  tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
  server_.setSslConfiguration(tls);
  connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
  });
  // Port 0 lets the system choose a free port; port() reads it once listen has succeeded.
  return server_.listen(QHostAddress::LocalHost, 0);
}

void RawHttpsServer::serve(QSslSocket* socket) {
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
    *buffer += socket->readAll();
    const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray& line : buffer->left(headEnd).split('\n')) {
      // Header names are compared lowercased, so any spelling of Content-Length matches; mid(15)
      // skips the fifteen characters of "content-length:".
      if (line.toLower().startsWith("content-length:"))
        length = line.mid(15).trimmed().toLongLong();
    }
    // Example: a head ending at 100 with Content-Length 10 needs 114 buffered bytes; with fewer
    // the lambda returns and waits for the next readyRead. A request without the header counts as
    // having no body.
    if (buffer->size() < headEnd + 4 + length) return;  // the body is still coming
    ++requests_;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
    socket->disconnectFromHost();
  });
}
