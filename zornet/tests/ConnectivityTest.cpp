/*
 * Checks connectivity monitors. These are a `SettableConnectivityMonitor` that reports only real
 * state changes to subscribers tied to a context object, the `createSystemMonitor` factory with
 * its backend choice and "steady-online" fallback, and `useSettableMonitor`, which swaps the
 * process-wide monitor returned by `connectivity::monitor()`.
 */
#include <QSignalSpy>

#include "TestMain.h"
#include "network/Connectivity.h"

class ConnectivityTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void settableMonitorReportsChanges() {
    SettableConnectivityMonitor monitor(Connectivity::Some);
    QList<Connectivity> seen;
    auto* screen = new QObject;
    // The callback is tied to `screen`; deleting it ends the subscription.
    monitor.subscribe(screen, [&](Connectivity state) { seen << state; });
    monitor.setState(Connectivity::None);
    monitor.setState(Connectivity::None);  // not a change
    monitor.setState(Connectivity::Some);
    // The repeated None is not delivered, so only two states arrive.
    QCOMPARE(seen, (QList<Connectivity>{Connectivity::None, Connectivity::Some}));
    QCOMPARE(monitor.current(), Connectivity::Some);
    // The registration ends with the screen that made it.
    delete screen;
    monitor.setState(Connectivity::None);
    QCOMPARE(seen.size(), 2);
  }

  void unknownBackendsFallBackToOnline() {
    auto monitor = connectivity::createSystemMonitor({QStringLiteral("no-such-backend")});
    // An unknown name falls back to a backend that reports Some.
    QCOMPARE(monitor->backendName(), QStringLiteral("steady-online"));
    QCOMPARE(monitor->current(), Connectivity::Some);
  }

  void systemMonitorUsesARealSource() {
    // Without a network manager (as in CI) the glib backend still answers.
    auto monitor = connectivity::createSystemMonitor();
    const QStringList known{QStringLiteral("networkmanager"), QStringLiteral("glib"),
                            QStringLiteral("steady-online")};
    QVERIFY2(known.contains(monitor->backendName()), qPrintable(monitor->backendName()));
    // Fails on a machine where neither "networkmanager" nor "glib" can be used.
    QVERIFY(monitor->backendName() != QStringLiteral("steady-online"));
  }

  void processMonitorCanBeSetByTests() {
    SettableConnectivityMonitor& settable = connectivity::useSettableMonitor(Connectivity::None);
    // The same object, so later `setState` calls on `settable` change what `monitor()` reports.
    QCOMPARE(&connectivity::monitor(), static_cast<ConnectivityMonitor*>(&settable));
    QCOMPARE(connectivity::monitor().current(), Connectivity::None);
    settable.setState(Connectivity::Some);
    QCOMPARE(connectivity::monitor().current(), Connectivity::Some);
  }
};

ZORNET_TEST_MAIN(ConnectivityTest)
#include "ConnectivityTest.moc"
