#pragma once

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Runs a Qt Test class in a fresh temporary working directory that is also the data
// folder's home, so the store file "zornet.db" of one test never meets another's and
// tests can run in parallel.
#define ZORNET_TEST_MAIN(TestClass)                                                  \
  int main(int argc, char* argv[]) {                                                 \
    QTemporaryDir workingDirectory;                                                  \
    if (!workingDirectory.isValid() || !QDir::setCurrent(workingDirectory.path())) { \
      qCritical("cannot make a temporary working directory");                        \
      return 2;                                                                      \
    }                                                                                \
    qputenv("XDG_DATA_HOME", workingDirectory.path().toUtf8() + "/data");            \
    QApplication application(argc, argv);                                            \
    TestClass test;                                                                  \
    return QTest::qExec(&test, argc, argv);                                          \
  }
