#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestMain.h"
#include "store/StoreLocation.h"

namespace {

const QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The permission bits as the file system holds them (QFileInfo adds the "User" ones).
QFileDevice::Permissions bits(const QString& path) {
  return QFileInfo(path).permissions() &
         (kOwnerOnlyFolder | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
          QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
          QFileDevice::ExeOther);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each case runs in a folder of its own: a data home and a working folder inside it.
class StoreLocationTest : public QObject {
  Q_OBJECT

  QString root_;
  QString dataHome() const { return root_ + QStringLiteral("/data"); }
  QString storeFolder() const { return dataHome() + QStringLiteral("/zornet"); }
  QString working() const { return root_ + QStringLiteral("/work"); }

 private Q_SLOTS:
  void init() {
    root_ = QDir::current().filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                     QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(working()));
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
  }

  void dataFolderFollowsXdgDataHome() { QCOMPARE(store_location::dataFolder(), storeFolder()); }

  // Unset, empty or relative (which the standard calls invalid): ~/.local/share.
  void dataFolderDefaultsToLocalShare_data() {
    QTest::addColumn<QByteArray>("dataHome");
    QTest::newRow("unset") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("relative") << QByteArray("data");
  }

  void dataFolderDefaultsToLocalShare() {
    QFETCH(QByteArray, dataHome);
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", root_.toUtf8());
    if (dataHome.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", dataHome);
    }
    const QString folder = store_location::dataFolder();
    qputenv("HOME", home);
    QCOMPARE(folder, root_ + QStringLiteral("/.local/share/zornet"));
  }

  // Where the store ends up, and what is left in the working folder, for each way the
  // two folders can be found.
  void storeEndsUpInTheDataFolder_data() {
    QTest::addColumn<QByteArray>("inWorking");   // empty: no store there
    QTest::addColumn<QByteArray>("inData");      // empty: no store there
    QTest::addColumn<QByteArray>("usedStore");   // the data folder's store afterwards
    QTest::addColumn<QByteArray>("leftBehind");  // the working folder's store afterwards
    QTest::newRow("first start") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("old store in the working folder is moved")
        << QByteArray("old session") << QByteArray() << QByteArray("old session") << QByteArray();
    QTest::newRow("store in the data folder wins, the other is left alone")
        << QByteArray("other session") << QByteArray("session") << QByteArray("session")
        << QByteArray("other session");
    QTest::newRow("only the data folder's")
        << QByteArray() << QByteArray("session") << QByteArray("session") << QByteArray();
  }

  void storeEndsUpInTheDataFolder() {
    QFETCH(QByteArray, inWorking);
    QFETCH(QByteArray, inData);
    QFETCH(QByteArray, usedStore);
    QFETCH(QByteArray, leftBehind);
    const QString workingStore = working() + QStringLiteral("/zornet.db");
    const QString dataStore = storeFolder() + QStringLiteral("/zornet.db");
    if (!inWorking.isEmpty()) QVERIFY(writeFile(workingStore, inWorking));
    if (!inData.isEmpty()) QVERIFY(writeFile(dataStore, inData));

    QCOMPARE(store_location::prepare(working()), dataStore);

    QCOMPARE(readFile(dataStore), usedStore);
    QCOMPARE(QFileInfo::exists(workingStore), !leftBehind.isEmpty());
    QCOMPARE(readFile(workingStore), leftBehind);
    QCOMPARE(bits(storeFolder()), kOwnerOnlyFolder);
    if (!usedStore.isEmpty() && inData.isEmpty()) QCOMPARE(bits(dataStore), kOwnerOnlyFile);
  }

  // A write cut short leaves a journal beside the file; it belongs to the file and
  // moves with it.
  void journalMovesWithTheStore() {
    QVERIFY(writeFile(working() + QStringLiteral("/zornet.db"), "store"));
    QVERIFY(writeFile(working() + QStringLiteral("/zornet.db-journal"), "journal"));
    store_location::prepare(working());
    QCOMPARE(readFile(storeFolder() + QStringLiteral("/zornet.db-journal")), QByteArray("journal"));
    QVERIFY(!QFileInfo::exists(working() + QStringLiteral("/zornet.db-journal")));
  }

  // Started from the data folder itself: the store is where it belongs already.
  void workingFolderIsTheDataFolder() {
    const QString dataStore = storeFolder() + QStringLiteral("/zornet.db");
    QVERIFY(writeFile(dataStore, "session"));
    QCOMPARE(store_location::prepare(storeFolder()), dataStore);
    QCOMPARE(readFile(dataStore), QByteArray("session"));
  }

  // A data folder made readable by others (by hand, or an older umask) is tightened.
  void openFolderIsMadePrivate() {
    QVERIFY(QDir().mkpath(storeFolder()));
    QVERIFY(QFile::setPermissions(
        storeFolder(), kOwnerOnlyFolder | QFileDevice::ReadOther | QFileDevice::ExeOther));
    store_location::prepare(working());
    QCOMPARE(bits(storeFolder()), kOwnerOnlyFolder);
  }
};

ZORNET_TEST_MAIN(StoreLocationTest)
#include "StoreLocationTest.moc"
