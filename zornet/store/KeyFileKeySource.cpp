/*
 * Derives the 32-byte secretbox key for the token from a per-user secret file. loadKey creates the
 * file with a random secret when it is absent. It then reads the secret back through readSecret,
 * which checks owner and mode on the opened descriptor. Finally it hashes a binding string of the
 * uid and a keyed hash of the machine id, with the secret as the hash key. obtainKey and forgetKey
 * answer inside the call, so the caller's callback runs before they return.
 */
#include "store/KeyFileKeySource.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace {

// Length of the random secret in the key file; readSecret refuses a file of any other length.
constexpr qsizetype kSecretSize = 32;
// Keys the machine-id hash, so the value derived here is ours alone and says
// nothing about the machine id to anyone who sees it.
constexpr char kMachineBindingKey[] = "zornet front end token key bind.";
// crypto_generichash needs its key to be exactly crypto_generichash_KEYBYTES bytes; the literal's
// terminating NUL is left out of the count.
static_assert(sizeof(kMachineBindingKey) - 1 == crypto_generichash_KEYBYTES);

// Owns a file descriptor.
class Fd {
 public:
  // A negative value, as ::open gives on failure, is held but never closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so one descriptor can never be closed twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
Error systemError(const QString& what, const QString& path) {
  return failure(
      QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno))));
}

Result<QByteArray> readSecret(const QString& path, uid_t uid) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so the checks below apply to the file
  // itself.
  Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return systemError(QStringLiteral("cannot open the key file"), path);
  struct stat st {};
  // fstat on the opened descriptor rather than stat on the path, so the file examined is the one
  // that is read.
  if (::fstat(fd.get(), &st) != 0) return systemError(QStringLiteral("cannot examine"), path);
  // Only a regular file owned by uid with no group or other bits passes: 0600 passes, but 0640
  // fails because 0640 & 077 = 040.
  if (!S_ISREG(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    return failure(QStringLiteral("the key file %1 is not readable by its user alone").arg(path));
  }
  // One byte more than expected is requested so an over-long file shows up: a 33-byte file gives
  // got = 33 and is refused, as is a short one of, say, 10 bytes.
  QByteArray secret(kSecretSize + 1, '\0');
  const ssize_t got = ::read(fd.get(), secret.data(), static_cast<size_t>(secret.size()));
  if (got != kSecretSize) {
    return failure(QStringLiteral("the key file %1 has the wrong size").arg(path));
  }
  // Drops the extra byte that served only the size check.
  secret.truncate(kSecretSize);
  return secret;
}

// Writes a new secret with O_EXCL, so two processes starting at once cannot both
// write one; the loser reads the winner's file.
Result<bool> createSecretFile(const QString& path) {
  // The parent folder is made when missing and then narrowed to 0700.
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) return failure(QStringLiteral("cannot create ") + folder);
  ::chmod(QFile::encodeName(folder).constData(), 0700);

  // The 0600 mode applies only when the file is created here; the umask can only remove bits from
  // it.
  Fd fd(::open(QFile::encodeName(path).constData(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // EEXIST means another process made the file first; returning false instead of an error lets
    // loadKey go on and read that file.
    if (errno == EEXIST) return false;
    return systemError(QStringLiteral("cannot create the key file"), path);
  }
  QByteArray secret(kSecretSize, '\0');
  randombytes_buf(secret.data(), static_cast<size_t>(secret.size()));
  // After a partial write or a failed fsync the file is removed, so no short secret is left behind
  // for readSecret to refuse on every later start.
  if (::write(fd.get(), secret.constData(), static_cast<size_t>(secret.size())) != kSecretSize ||
      ::fsync(fd.get()) != 0) {
    ::unlink(QFile::encodeName(path).constData());
    return systemError(QStringLiteral("cannot write the key file"), path);
  }
  return true;
}

// Yields a keyed hash of crypto_generichash_BYTES bytes; an unreadable or empty id fails instead
// of binding the key to nothing.
Result<QByteArray> machineBinding(const QString& machineIdPath) {
  QFile file(machineIdPath);
  if (!file.open(QIODevice::ReadOnly)) {
    return failure(QStringLiteral("cannot read the machine id ") + machineIdPath);
  }
  // trimmed drops surrounding whitespace such as a trailing newline, so the hash depends on the id
  // alone.
  const QByteArray id = file.readAll().trimmed();
  if (id.isEmpty()) return failure(QStringLiteral("the machine id is empty"));
  QByteArray hash(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(id.constData()), id.size(),
                     reinterpret_cast<const unsigned char*>(kMachineBindingKey),
                     crypto_generichash_KEYBYTES);
  return hash;
}

}  // namespace

KeyFileKeySource::KeyFileKeySource(QString keyFilePath, QString machineIdPath, uid_t uid)
    : keyFilePath_(std::move(keyFilePath)), machineIdPath_(std::move(machineIdPath)), uid_(uid) {}

// Synchronous: done runs before obtainKey returns.
void KeyFileKeySource::obtainKey(std::function<void(Result<TokenKey>)> done) {
  done(loadKey());
}

void KeyFileKeySource::forgetKey(std::function<void(Status)> done) {
  // ENOENT counts as success, so forgetting twice, or before any key was made, does not fail.
  if (::unlink(QFile::encodeName(keyFilePath_).constData()) != 0 && errno != ENOENT) {
    return done(failure(QStringLiteral("cannot remove %1: %2")
                            .arg(keyFilePath_, QString::fromLocal8Bit(std::strerror(errno)))));
  }
  done(success());
}

Result<TokenKey> KeyFileKeySource::loadKey() const {
  // sodium_init returns 1 when already initialised and only a negative value on failure, so
  // calling it on every load is fine.
  if (sodium_init() < 0) return failure(QStringLiteral("libsodium cannot be initialised"));
  // When createSecretFile reports false (another process won), the code still falls through to
  // read that process's file.
  if (!QFileInfo::exists(keyFilePath_)) {
    Result<bool> created = createSecretFile(keyFilePath_);
    if (!created.ok()) return created.error();
  }
  Result<QByteArray> secret = readSecret(keyFilePath_, uid_);
  if (!secret.ok()) return secret.error();
  Result<QByteArray> machine = machineBinding(machineIdPath_);
  if (!machine.ok()) return machine.error();

  // For uid 1000 the binding is "zornet token key/uid 1000/" followed by the raw machine hash;
  // another uid or machine gives another key from the same secret.
  const QByteArray binding = QByteArrayLiteral("zornet token key/uid ") +
                             QByteArray::number(static_cast<qulonglong>(uid_)) + '/' +
                             machine.value();
  QByteArray key(crypto_secretbox_KEYBYTES, '\0');
  // The binding is the message and the file's secret is the hash key; the output length
  // crypto_secretbox_KEYBYTES is the one SecretboxProtection insists on.
  crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                     reinterpret_cast<const unsigned char*>(binding.constData()), binding.size(),
                     reinterpret_cast<const unsigned char*>(secret.value().constData()),
                     secret.value().size());
  // The origin carries the file path, so logs show which file supplied the key.
  return TokenKey{key, QStringLiteral("key file ") + keyFilePath_};
}
