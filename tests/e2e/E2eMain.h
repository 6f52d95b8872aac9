#pragma once

#include <QApplication>
#include <QTest>

// Runs an end-to-end test class. Every scenario makes its own folders (Scenario), so
// the process needs none; it only keeps the front end away from any session bus, so
// the token's key lands in the scenario's key file and nothing touches a keyring.
#define E2E_TEST_MAIN(TestClass)                                                  \
  int main(int argc, char* argv[]) {                                              \
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zornet-e2e-bus"); \
    QApplication application(argc, argv);                                         \
    TestClass test;                                                               \
    return QTest::qExec(&test, argc, argv);                                       \
  }
