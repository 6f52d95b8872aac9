/*
 * Checks the autostart entry inside a config folder that lives in the test's working directory,
 * and the options screen that drives it. `init` points `XDG_CONFIG_HOME` there and deletes any
 * entry, so every test starts with autostart off. The entry checks go through `entryPath`,
 * `setEnabled`, `isEnabled` and `entryText`, and read the `Exec=` line back. The screen checks
 * click the `DesktopOptions` widgets and then confirm the stored state, both directly and through
 * a second screen that reads it back.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>

#include "TestMain.h"
#include "app/Autostart.h"
#include "app/DesktopSettings.h"
#include "widgets/DesktopOptions.h"

namespace {

// Gives an empty array when the file cannot be opened, so a missing entry fails the following
// checks instead of stopping the test.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns what follows "Exec=" on the first line that starts with it; `mid(5)` skips those five
// characters. An entry with no such line gives an empty array, so the comparison prints the whole
// mismatch.
QByteArray execLine(const QByteArray& entry) {
  for (const QByteArray& line : entry.split('\n')) {
    if (line.startsWith("Exec=")) return line.mid(5);
  }
  return {};
}

}  // namespace

// "Start with the desktop" and the close choice, in the configuration folder of the test.
class AutostartTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // `entryPath` is derived from this variable, so the expected path in the next test is built
    // from the same folder: "config/autostart/zornet.desktop".
    qputenv("XDG_CONFIG_HOME", QDir::current().filePath(QStringLiteral("config")).toUtf8());
    // Without this, an entry left by an earlier test would make the first `isEnabled` check below
    // fail.
    QFile::remove(autostart::entryPath());
  }

  void entryLiesInTheAutostartFolder() {
    QCOMPARE(autostart::entryPath(),
             QDir::current().filePath(QStringLiteral("config/autostart/zornet.desktop")));
  }

  void enablingWritesTheEntryAndDisablingRemovesIt() {
    QVERIFY(!autostart::isEnabled());
    const Status written = autostart::setEnabled(true, QStringLiteral("/usr/bin/zornet"));
    QVERIFY2(written.ok(), qPrintable(written.ok() ? QString() : written.error().message));
    QVERIFY(autostart::isEnabled());
    const QByteArray entry = readFile(autostart::entryPath());
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QVERIFY(entry.contains("\nType=Application\n"));
    QCOMPARE(execLine(entry), QByteArray("/usr/bin/zornet --background"));
    QVERIFY(autostart::setEnabled(false).ok());
    QVERIFY(!QFileInfo::exists(autostart::entryPath()));
    // Removing what is not there is no error.
    QVERIFY(autostart::setEnabled(false).ok());
  }

  void programByDefaultIsThisOne() {
    // With no program given, the entry names the running test binary, as the comparison shows.
    QVERIFY(autostart::setEnabled(true).ok());
    QCOMPARE(execLine(readFile(autostart::entryPath())),
             QCoreApplication::applicationFilePath().toUtf8() + " --background");
  }

  // A program path is quoted as the desktop-entry format reads it back.
  void programPathIsQuoted_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("plain") << "/opt/zornet/bin/zornet" << QByteArray("/opt/zornet/bin/zornet");
    QTest::newRow("space") << "/home/dj anna/zornet" << QByteArray("\"/home/dj anna/zornet\"");
    // The expected file bytes put two backslashes before each of the quote, `$` and backquote, and
    // wrap the whole path in quotes.
    QTest::newRow("reserved characters")
        << "/tmp/a\"b$c`d" << QByteArray("\"/tmp/a\\\\\"b\\\\$c\\\\`d\"");
    // A single % would be read as a field code, so the entry doubles it.
    QTest::newRow("percent is no field code")
        << "/tmp/100%/zornet" << QByteArray("/tmp/100%%/zornet");
  }

  void programPathIsQuoted() {
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    // `entryText` is checked on its own; nothing is written to disk.
    QCOMPARE(execLine(autostart::entryText(program)), exec + " --background");
  }

  // The options screen's switch writes and removes the entry.
  void switchOnTheOptionsScreen() {
    // With false, the screen builds no close-choice box, so `whenClosed` returns null.
    DesktopOptions options(false);
    QVERIFY(!options.startWithDesktop()->isChecked());
    QVERIFY(options.whenClosed() == nullptr);
    // The click alone writes the entry; there is no separate save step.
    options.startWithDesktop()->click();
    QVERIFY(autostart::isEnabled());
    // A fresh screen sets its check box from what is stored, not from the first screen.
    DesktopOptions reopened(false);
    QVERIFY(reopened.startWithDesktop()->isChecked());
    reopened.startWithDesktop()->click();
    QVERIFY(!autostart::isEnabled());
  }

  // Without a status area the close choice is offered, shows what is stored and stores
  // what is picked.
  void closeChoiceOnTheOptionsScreen() {
    // Storing Ask first keeps the box's starting text independent of what earlier tests left
    // behind.
    desktop_settings::setCloseChoice(desktop_settings::CloseChoice::Ask);
    DesktopOptions options(true);
    QComboBox* choice = options.whenClosed();
    QVERIFY(choice);
    QCOMPARE(choice->currentText(), QStringLiteral("Ask"));
    // Changing the index stores the choice at once; `findText` matches the shown label, so
    // renaming a label breaks this lookup.
    choice->setCurrentIndex(choice->findText(QStringLiteral("Quit")));
    QCOMPARE(desktop_settings::closeChoice(), desktop_settings::CloseChoice::Quit);
    choice->setCurrentIndex(choice->findText(QStringLiteral("Keep the drive running")));
    QCOMPARE(desktop_settings::closeChoice(), desktop_settings::CloseChoice::KeepRunning);
    DesktopOptions reopened(true);
    QCOMPARE(reopened.whenClosed()->currentText(), QStringLiteral("Keep the drive running"));
  }
};

ZORNET_TEST_MAIN(AutostartTest)
#include "AutostartTest.moc"
