#pragma once

#include <QString>
#include <QUrl>

// Where the service lives. The build gives defaults; the environment variables
// ZORN_API_HOST, ZORN_WEB_HOST and ZORN_CA_FILE override them when the program runs
// (the tests and the demo point the front end at the local emulator this way).
namespace service_addresses {

// scheme://host[:port] of the service's API host.
QUrl apiHost();
// scheme://host[:port] of the service's web host.
QUrl webHost();
// An extra PEM file of CA certificates trusted beside the system's, or empty.
QString caFile();

// The web host followed by a path such as "/support/add", for pages opened in the browser.
QString webPage(const QString& path);

}  // namespace service_addresses
