/*
 * Drives TrayState by hand the way the status icon does. Each case sets names for playlist ids,
 * the drive's state, the online and paused flags, and service lines as JSON objects, then compares
 * text() and toolTip(). The tables fix the rules: progress is done over count summed across busy
 * playlists; offline, paused and a stopped drive each replace the syncing text; broken or
 * unrelated lines leave the state as it was.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include "TestMain.h"
#include "app/TrayState.h"

// Lets TrayState::Drive be a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(TrayState::Drive)

namespace {

// Names exist only for ids 11 and 12, so any other id, like 99 below, is expected to appear as the
// bare id.
const QHash<QString, QString> kNames{{QStringLiteral("11"), QStringLiteral("Deep House")},
                                     {QStringLiteral("12"), QStringLiteral("Techno Set")}};

// Splits service output at newlines and skips empty pieces, such as the one after a trailing
// newline. A piece that is not a JSON object becomes an empty QJsonObject, which apply() receives
// like any other line.
QList<QJsonObject> lines(const QByteArray& text) {
  QList<QJsonObject> objects;
  for (const QByteArray& line : text.split('\n')) {
    if (!line.isEmpty()) objects << QJsonDocument::fromJson(line).object();
  }
  return objects;
}

}  // namespace

// The status icon's texts, from the drive's state and the service's lines.
class TrayStateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void textsFollowTheServiceLines_data() {
    QTest::addColumn<TrayState::Drive>("drive");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QByteArray>("serviceLines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    using D = TrayState::Drive;
    QTest::newRow("signed out") << D::SignedOut << true << QByteArray() << "Signed out"
                                << "Zornet: Signed out";
    QTest::newRow("running, nothing kept") << D::Running << true << QByteArray() << "Synced"
                                           << "Zornet: Synced";
    // 21 done of a count of 50 gives 42 %, both in the text and for Deep House.
    QTest::newRow("one playlist under way")
        << D::Running << true
        << QByteArray(
               R"({"playlist":"11","count":50,"done":21,"speed":1.5,"category":"own","total":50})")
        << "Syncing 42 %"
        << "Zornet: Syncing 42 %\nDeep House: 42 %";
    // The two playlists are added together: 5 plus 3 done of 10 plus 30 is 8 of 40, or 20 %
    // overall, while each line shows its own 50 % and 10 %.
    QTest::newRow("two under way, the whole counted together")
        << D::Running << true
        << QByteArray(
               "{\"playlist\":\"11\",\"count\":10,\"done\":5,\"total\":10}\n"
               "{\"playlist\":\"12\",\"count\":30,\"done\":3,\"total\":30}\n")
        << "Syncing 20 %"
        << "Zornet: Syncing 20 %\nDeep House: 50 %\nTechno Set: 10 %";
    // A count of 0 with a total of 20 shows "starting" for the playlist and 0 % overall.
    QTest::newRow("a playlist that starts")
        << D::Running << true << QByteArray(R"({"playlist":"12","count":0,"done":0,"total":20})")
        << "Syncing 0 %"
        << "Zornet: Syncing 0 %\nTechno Set: starting";
    // The second line for the same id replaces the first, and 10 of 10 takes the playlist off the
    // busy list.
    QTest::newRow("finished run is synced")
        << D::Running << true
        << QByteArray(
               "{\"playlist\":\"11\",\"count\":10,\"done\":9,\"total\":10}\n"
               "{\"playlist\":\"11\",\"count\":10,\"done\":10,\"total\":10}\n")
        << "Synced"
        << "Zornet: Synced";
    // Here 8 done and 2 missing make up the count of 10, and the row expects Synced with the 2
    // missing named. In the next row 5 plus 1 falls short of 10, so the sync is still shown as
    // going on.
    QTest::newRow("run ended with tracks missing")
        << D::Running << true
        << QByteArray(
               "{\"playlist\":\"11\",\"count\":10,\"done\":8,\"total\":10,"
               "\"missing\":[{\"track\":\"a\",\"why\":\"refused\"},"
               "{\"track\":\"b\",\"why\":\"disk_full\"}]}\n")
        << "Synced, 2 missing"
        << "Zornet: Synced, 2 missing\nDeep House: 2 missing";
    QTest::newRow("missing named while others still come")
        << D::Running << true
        << QByteArray(
               "{\"playlist\":\"11\",\"count\":10,\"done\":5,\"total\":10,"
               "\"missing\":[{\"track\":\"a\",\"why\":\"refused\"}]}\n")
        << "Syncing 50 %"
        << "Zornet: Syncing 50 %\nDeep House: 50 %";
    // A later line for the same playlist without a missing list clears the missing tracks from the
    // earlier line.
    QTest::newRow("the next run forgets the missing")
        << D::Running << true
        << QByteArray(
               "{\"playlist\":\"11\",\"count\":10,\"done\":9,\"total\":10,"
               "\"missing\":[{\"track\":\"a\",\"why\":\"refused\"}]}\n"
               "{\"playlist\":\"11\",\"count\":10,\"done\":10,\"total\":10}\n")
        << "Synced"
        << "Zornet: Synced";
    // A line with count and total of 0 ends the playlist's entry, so nothing is left busy.
    QTest::newRow("removed playlist is idle")
        << D::Running << true
        << QByteArray(
               "{\"playlist\":\"12\",\"count\":4,\"done\":1,\"total\":4}\n"
               "{\"playlist\":\"12\",\"count\":0,\"done\":0,\"total\":0}\n")
        << "Synced"
        << "Zornet: Synced";
    // 1 of 8 is 12.5 %, which the row expects to be shown as 13 %.
    QTest::newRow("unknown id shown as it is")
        << D::Running << true << QByteArray(R"({"playlist":"99","count":8,"done":1,"total":8})")
        << "Syncing 13 %"
        << "Zornet: Syncing 13 %\n99: 13 %";
    // A notice without a playlist, a count given as a string, a fractional count and a line
    // without a playlist id must all leave the state untouched.
    QTest::newRow("notices and broken lines change nothing")
        << D::Running << true
        << QByteArray(
               "{\"message\":\"Could not load settings\",\"action\":\"close\"}\n"
               "{\"playlist\":\"11\",\"count\":\"10\",\"done\":1,\"total\":10}\n"
               "{\"playlist\":\"11\",\"count\":10.5,\"done\":1,\"total\":10}\n"
               "{\"count\":10,\"done\":1,\"total\":10}\n")
        << "Synced"
        << "Zornet: Synced";
    // While offline the text drops the percentage, but the tooltip still lists the playlist's
    // progress.
    QTest::newRow("offline wins over syncing")
        << D::Running << false << QByteArray(R"({"playlist":"11","count":10,"done":5,"total":10})")
        << "Offline"
        << "Zornet: Offline\nDeep House: 50 %";
    // Stopping after the lines must clear them, so the tooltip carries no playlist line.
    QTest::newRow("stopped drive forgets its work")
        << D::Stopped << true << QByteArray(R"({"playlist":"11","count":10,"done":5,"total":10})")
        << "Drive stopped"
        << "Zornet: Drive stopped";
  }

  void textsFollowTheServiceLines() {
    QFETCH(TrayState::Drive, drive);
    QFETCH(bool, online);
    QFETCH(QByteArray, serviceLines);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    TrayState state;
    state.setNames(kNames);
    // The lines are applied while the drive runs; the row's own drive state is set only after
    // them.
    state.setDrive(TrayState::Drive::Running);
    state.setOnline(online);
    for (const QJsonObject& line : lines(serviceLines)) state.apply(line);
    // For the Stopped row this comes after the lines, so it checks that stopping drops work
    // already recorded.
    state.setDrive(drive);
    QCOMPARE(state.text(), text);
    QCOMPARE(state.toolTip(), toolTip);
  }

  // A paused sync says so, over a stale percentage and over the network's state; a
  // stopped drive still says it stopped.
  void thePauseSaysWhyTheSyncStandsStill_data() {
    QTest::addColumn<TrayState::Drive>("drive");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("paused");
    QTest::addColumn<QString>("text");
    using D = TrayState::Drive;
    QTest::newRow("user") << D::Running << true << "Paused"
                          << "Paused";
    QTest::newRow("metered") << D::Running << true << "Paused (metered connection)"
                             << "Paused (metered connection)";
    QTest::newRow("offline") << D::Running << false << "Paused"
                             << "Paused";
    QTest::newRow("stopped drive") << D::Stopped << true << "Paused"
                                   << "Drive stopped";
    QTest::newRow("not paused") << D::Running << true << ""
                                << "Syncing 50 %";
  }
  void thePauseSaysWhyTheSyncStandsStill() {
    QFETCH(TrayState::Drive, drive);
    QFETCH(bool, online);
    QFETCH(QString, paused);
    QFETCH(QString, text);
    TrayState state;
    state.setNames(kNames);
    state.setDrive(TrayState::Drive::Running);
    // 5 of 10 puts Deep House at 50 %, which is the text the "not paused" row expects.
    state.apply(QJsonObject{{"playlist", "11"}, {"count", 10}, {"done", 5}, {"total", 10}});
    state.setOnline(online);
    // An empty string means not paused.
    state.setPaused(paused);
    // Set last, so a stopped drive wins over the pause text.
    state.setDrive(drive);
    QCOMPARE(state.text(), text);
    // The tooltip is compared only while paused. Unpaused, it also carries the "Deep House: 50 %"
    // line.
    if (!paused.isEmpty()) QCOMPARE(state.toolTip(), QStringLiteral("Zornet: ") + text);
  }

  // The end of a session clears the busy list: a new session starts with nothing busy.
  void newSessionStartsSynced() {
    TrayState state;
    state.setDrive(TrayState::Drive::Running);
    state.apply(QJsonObject{{"playlist", "11"}, {"count", 10}, {"done", 1}, {"total", 10}});
    // 1 done of 10 gives 10 %. No names are set here, so only the text is compared.
    QCOMPARE(state.text(), QStringLiteral("Syncing 10 %"));
    state.setDrive(TrayState::Drive::SignedOut);
    // Going through SignedOut and back to Running must drop the busy playlist recorded before.
    state.setDrive(TrayState::Drive::Running);
    QCOMPARE(state.text(), QStringLiteral("Synced"));
  }
};

// Builds main() for this class, running it in a fresh temporary working directory.
ZORNET_TEST_MAIN(TrayStateTest)
#include "TrayStateTest.moc"
