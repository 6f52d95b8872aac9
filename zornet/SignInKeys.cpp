/*
 * Keeps the sign-in key pair in one process-wide static and replaces it on each generateMds call.
 * The getters return whatever that call stored last, or empty strings before the first call.
 */
#include "SignInKeys.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace sign_in_keys {
namespace {

struct Pair {
  QString backend;
  QString desktop;
};

// A function-local static is built on first use and lives to program exit, so an interface restart
// keeps the pair.
Pair& pair() {
  static Pair held;
  return held;
}

QString randomText(int length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr quint32 kCount = sizeof(kAlphabet) - 1;
  static_assert(kCount == 62);
  QString text;
  text.reserve(length);
  // The system generator draws without bias over [0, 62): the key must not be guessable.
  for (int i = 0; i < length; ++i) {
    text += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(kCount)]);
  }
  return text;
}

}  // namespace

QString keyBackend() {
  return pair().backend;
}

QString keyDesktop() {
  return pair().desktop;
}

QString generateMd5(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

void generateMds() {
  const QString backend = generateMd5(randomText(32));
  // keyDesktop hashes only the first 16 of keyBackend's 32 hexadecimal digits.
  pair() = {backend, generateMd5(backend.left(16))};
}

}  // namespace sign_in_keys
