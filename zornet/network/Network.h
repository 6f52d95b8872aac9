#pragma once

#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;

// The one network access manager and TLS set-up that every request of the front
// end shares: the service's API, the format refresh and the pictures. Used on the
// UI thread only.
namespace network {

// Every request of the process goes through the system's proxy: the proxy variables
// (https_proxy, HTTPS_PROXY, no_proxy) or the desktop's proxy configuration. Called once
// at the start, before the first request.
void useSystemProxy();

// The application's manager, made on first use and owned by the application.
QNetworkAccessManager& manager();

// The system's CA certificates plus those of caFile (the emulator's, for tests and
// the demo), built once per file for the life of the process. An empty caFile
// gives the system's set.
QSslConfiguration tls(const QString& caFile);
// tls() for the configured extra CA file (ZORN_CA_FILE).
QSslConfiguration serviceTls();

}  // namespace network
