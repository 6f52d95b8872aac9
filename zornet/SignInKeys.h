#pragma once

#include <QString>

// The key pair of the browser sign-in. keyBackend is what the front end polls the
// service with; keyDesktop, derived from it, goes into the address opened in the
// browser. Both are 32 lower-case hexadecimal digits, empty until the first
// sign-in through the browser, and kept for the whole run (a restart of the
// interface does not touch them).
namespace sign_in_keys {

QString keyBackend();
QString keyDesktop();

// Replaces the pair: keyBackend is the MD5 of 32 characters drawn uniformly from
// the 62 ASCII letters and digits, keyDesktop the MD5 of keyBackend's first 16
// characters. The random text is neither kept nor sent.
void generateMds();

// The MD5 digest of text's UTF-8 bytes as 32 lower-case hexadecimal digits.
QString generateMd5(const QString& text);

}  // namespace sign_in_keys
