/*
 * Resolves the service's hosts and CA file afresh at each call, with the environment taking
 * precedence over the build's defaults, and turns host text into a URL without trailing slashes.
 */
#include "ServiceAddresses.h"

#include <QtGlobal>

namespace service_addresses {
namespace {

// An empty variable counts as unset, so setting it to nothing brings back the build default.
QString fromEnvironment(const char* name, const char* buildDefault) {
  const QString value = qEnvironmentVariable(name);
  return value.isEmpty() ? QString::fromUtf8(buildDefault) : value;
}

QUrl hostUrl(const QString& text) {
  // A trailing slash would double the one every request path begins with.
  QString trimmed = text.trimmed();
  while (trimmed.endsWith(u'/')) trimmed.chop(1);
  return QUrl(trimmed, QUrl::StrictMode);
}

}  // namespace

QUrl apiHost() {
  return hostUrl(fromEnvironment("ZORN_API_HOST", ZORN_DEFAULT_API_HOST));
}

QUrl webHost() {
  return hostUrl(fromEnvironment("ZORN_WEB_HOST", ZORN_DEFAULT_WEB_HOST));
}

QString caFile() {
  return qEnvironmentVariable("ZORN_CA_FILE");
}

QString webPage(const QString& path) {
  return webHost().toString() + path;
}

}  // namespace service_addresses
