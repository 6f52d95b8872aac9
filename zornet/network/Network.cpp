#include "network/Network.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslCertificate>

#include "Logging.h"
#include "ServiceAddresses.h"

namespace network {

namespace {

QPointer<QNetworkAccessManager>& held() {
  static QPointer<QNetworkAccessManager> manager;
  return manager;
}

// Deleted from the application's destructor while the application still exists:
// its connections close their TLS sockets then, which needs the application. Left
// to the application's deletion of its children, that would come too late (Qt
// warns of a connect to a null application).
void deleteManager() {
  delete held().data();
}

}  // namespace

void useSystemProxy() {
  // A proxy sees only the tunnel's host and port: the TLS inside it still checks the
  // service's own certificate, so the proxy cannot stand in for the service.
  QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QNetworkAccessManager& manager() {
  if (!held()) {
    held() = new QNetworkAccessManager;
    qAddPostRoutine(deleteManager);
  }
  return *held();
}

QSslConfiguration tls(const QString& caFile) {
  static QHash<QString, QSslConfiguration> built;
  const auto found = built.constFind(caFile);
  if (found != built.constEnd()) return *found;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  if (!caFile.isEmpty()) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (certificates.isEmpty()) qCWarning(lcNetwork).noquote() << "no CA certificate in" << caFile;
    configuration.addCaCertificates(certificates);
  }
  built.insert(caFile, configuration);
  return configuration;
}

QSslConfiguration serviceTls() {
  return tls(service_addresses::caFile());
}

}  // namespace network
