// zorn_bench_frontend_memory: the front end's peak memory while it shows a long playlist list.
//
// Method: the program is the front end's own entry (RestartWidget around MyApp, as main.cpp
// builds it) on the platform the caller chooses (the harness uses offscreen), with a signed-in
// session stored first, exactly as a user's earlier sign-in leaves it. It waits until the
// playlists screen holds a row for every playlist the service lists (the count is the first
// argument), lets the screen settle for two more seconds (pictures, the drive service's
// first lines), then prints one JSON line with its peak resident size (VmHWM), current size
// (VmRSS) and the number of rows. The working directory and XDG folders are the caller's
// (temporary); the service's addresses come from the environment like the front end's.
//
// Usage: zorn_bench_frontend_memory EXPECTED_ROWS TOKEN LOGIN
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

#include "MyApp.h"
#include "Playlists.h"
#include "RestartWidget.h"
#include "network/Connectivity.h"
#include "store/Database.h"

namespace {

// "VmHWM:   123456 kB" → 123456, from the process's own status file.
long long StatusKilobytes(const QByteArray& status, const char* field) {
  for (const QByteArray& line : status.split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ')[0].toLongLong();
  return -1;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool StoreSession(const QString& token, const QString& login) {
  int pending = 2;
  bool ok = true;
  auto done = [&](Status status) {
    ok = ok && status.ok();
    --pending;
  };
  DB::open().put(QStringLiteral("token"), token, qApp, done);
  DB::open().put(QStringLiteral("urlname"), login, qApp, done);
  return WaitFor([&] { return pending == 0; }, 10000) && ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s EXPECTED_ROWS TOKEN LOGIN\n", argv[0]);
    return 2;
  }
  const int expected = QString::fromUtf8(argv[1]).toInt();
  // The container has no network manager: the front end is told the network is there, as
  // the demo does.
  connectivity::useSettableMonitor(Connectivity::Some);
  if (!StoreSession(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]))) {
    std::fprintf(stderr, "could not store the session\n");
    return 1;
  }

  RestartWidget root([] { return new MyApp; });
  root.resize(1000, 700);
  root.show();
  auto rows = [&] {
    auto* screen = root.findChild<Playlists*>();
    return screen ? int(screen->rows(QStringLiteral("own")).size() +
                        screen->rows(QStringLiteral("liked")).size())
                  : 0;
  };
  if (!WaitFor([&] { return rows() >= expected; }, 60000)) {
    std::fprintf(stderr, "the playlists screen shows %d rows, not %d\n", rows(), expected);
    return 1;
  }
  WaitFor([] { return false; }, 2000);

  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 1;
  const QByteArray text = status.readAll();
  std::printf("{\"rows\": %d, \"vm_hwm_kib\": %lld, \"vm_rss_kib\": %lld}\n", rows(),
              StatusKilobytes(text, "VmHWM:"), StatusKilobytes(text, "VmRSS:"));
  std::fflush(stdout);
  return 0;
}
