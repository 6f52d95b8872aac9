/*
 * Checks how the front end talks to the drive service, without any widgets. It covers the exact
 * command lines it writes, how OutputReader splits the bytes the service sends into lines, and how
 * sync_progress turns progress, retry, missing-track and disk lines into SyncState entries. The
 * last tests run QtChildProcess against real shell programs and check what it reports about
 * starting, writing and ending. Each test builds its own SyncState and playlist data, so no state
 * is shared between tests.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "drive/ChildProcess.h"
#include "drive/DriveCommands.h"
#include "drive/OutputReader.h"
#include "drive/SyncState.h"

namespace {

// Two own playlists ("p1", "p2") and one liked ("p3"), as gatherInfo makes them.
QJsonObject playlistData() {
  // Every summary uses its id as its name, so notices read "p1" or "p3" where a name would stand;
  // the tracks count is text while duration is a number.
  auto summary = [](const char* id) {
    return QJsonObject{{"id", id},      {"name", id},    {"cover", ""},
                       {"tracks", "8"}, {"duration", 3}, {"size", "0"}};
  };
  // "match" maps each id to a category and an index into that category's array;
  // processProgressMessage finds its row through it, which is why an index outside the array is
  // refused further down.
  return QJsonObject{{"own", QJsonArray{summary("p1"), summary("p2")}},
                     {"liked", QJsonArray{summary("p3")}},
                     {"match", QJsonObject{{"p1", QJsonArray{"own", 0}},
                                           {"p2", QJsonArray{"own", 1}},
                                           {"p3", QJsonArray{"liked", 0}}}}};
}

// Every line says category "own" and speed 0 whatever the playlist, so only count, done and total
// change between the rows of a table.
QJsonObject progress(const QString& playlist, double count, double done, double total) {
  return QJsonObject{{"playlist", playlist}, {"count", count},    {"done", done},
                     {"speed", 0},           {"category", "own"}, {"total", total}};
}

}  // namespace

// QTest columns and QFETCH can only hold registered metatypes, so SyncIcon must be declared before
// it is used as a column type.
Q_DECLARE_METATYPE(SyncIcon)

class DriveMessagesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The expected bytes include the trailing newline. remove_all alone carries a space after its
  // colon, so any change to how a command is formatted shows up here.
  void commandLinesAreExact_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("download") << drive_commands::download("123", 20)
                              << QByteArray("{\"download\":\"123\",\"count\":20}\n");
    QTest::newRow("remove") << drive_commands::remove("123")
                            << QByteArray("{\"remove\":\"123\"}\n");
    QTest::newRow("remove all") << drive_commands::removeAll()
                                << QByteArray("{\"remove_all\": \"exit\"}\n");
  }
  void commandLinesAreExact() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QCOMPARE(line, expected);
  }

  // Worked count: {"remove_all": "exit"} has 22 characters, and the newline makes 23.
  void removeAllIsTwentyTwoCharacters() {
    QCOMPARE(drive_commands::removeAll().size(), 23);  // 22 and the line end
  }

  // Each id holds something JSON must escape, or that lies outside ASCII; the commands must still
  // be one line that parses back to the same id.
  void idsAreEscapedAsJsonStrings_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("quotation mark") << QStringLiteral("a\"b");
    QTest::newRow("backslash") << QStringLiteral("a\\b\\");
    QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01");
    QTest::newRow("non-ASCII") << QStringLiteral("café ♫");
  }
  void idsAreEscapedAsJsonStrings() {
    QFETCH(QString, id);
    for (const QByteArray& line : {drive_commands::download(id, 50), drive_commands::remove(id)}) {
      QVERIFY(line.endsWith('\n'));
      // An unescaped newline in the id would split the command into two lines on the service's
      // side, so exactly one newline is allowed, the one at the end.
      QCOMPARE(line.count('\n'), 1);  // one line, whatever the id holds
      QJsonParseError error;
      const QJsonDocument document = QJsonDocument::fromJson(line, &error);
      QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
      const QJsonObject command = document.object();
      // The same check serves both commands, by reading whichever key the parsed object holds.
      QCOMPARE(command.value(command.contains("download") ? "download" : "remove").toString(), id);
    }
    // The count must stay a JSON number, not text, even when the id needs escaping.
    QCOMPARE(QJsonDocument::fromJson(drive_commands::download(id, 50)).object().value("count"),
             QJsonValue(50));
  }

  void readerSplitsAndCarriesLines() {
    OutputReader reader;
    // The first chunk holds two whole lines and the start of a third; only the whole lines come
    // back, and the rest waits in pending().
    Result<QStringList> first = reader.feed("{\"a\":1}\n{\"b\":2}\n{\"c\"");
    QVERIFY(first.ok());
    QCOMPARE(first.value(), (QStringList{"{\"a\":1}", "{\"b\":2}"}));
    QCOMPARE(reader.pending(), QByteArray("{\"c\""));
    // The second chunk finishes the pending line, and the two blank lines after it yield nothing.
    Result<QStringList> second = reader.feed(":3}\n\n\n");
    QVERIFY(second.ok());
    QCOMPARE(second.value(), QStringList{"{\"c\":3}"});  // empty lines skipped
    QVERIFY(reader.pending().isEmpty());
  }

  void readerJoinsCharactersSplitBetweenChunks() {
    OutputReader reader;
    const QByteArray line = QStringLiteral("{\"message\":\"Grüße\"}\n").toUtf8();
    // The first chunk ends after the lead byte of a two-byte character. The reader must keep those
    // bytes until the next chunk rather than decode each chunk on its own.
    const qsizetype cut = line.indexOf("\xc3") + 1;  // inside the two bytes of ü
    // A chunk with no newline gives an empty list and still succeeds.
    QVERIFY(reader.feed(line.left(cut)).value().isEmpty());
    QCOMPARE(reader.feed(line.mid(cut)).value(), QStringList{"{\"message\":\"Grüße\"}"});
  }

  // Each row is invalid UTF-8 of a different kind; the last one cuts a multi-byte sequence just
  // before the line end.
  void malformedUtf8StopsTheReading_data() {
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("stray continuation byte") << QByteArray("{\"x\":\"\x80\"}\n");
    QTest::newRow("overlong slash") << QByteArray("{\"x\":\"\xc0\xaf\"}\n");
    QTest::newRow("surrogate") << QByteArray("{\"x\":\"\xed\xa0\x80\"}\n");
    QTest::newRow("cut sequence at line end") << QByteArray("{\"x\":1}\xe2\x82\n");
  }
  void malformedUtf8StopsTheReading() {
    QFETCH(QByteArray, bad);
    OutputReader reader;
    // A good line first shows that the failure comes from the bad bytes and not from a fresh
    // reader.
    QVERIFY(reader.feed("{\"ok\":1}\n").ok());
    QVERIFY(!reader.feed(bad).ok());
    QVERIFY(reader.stopped());
    // Once stopped, the reader refuses even well-formed input, so one corrupt chunk ends all
    // reading from that service.
    QVERIFY(!reader.feed("{\"later\":1}\n").ok());  // nothing more is read
  }

  // Worked values: 1 of 8 is 12.5 and becomes 13; 1 of 400 is 0.25 and becomes 0; 5 of 4 gives
  // 125, so the result is not capped at 100.
  void percentRoundsHalfAwayFromZero_data() {
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("percent");
    QTest::newRow("1 of 8") << 1LL << 8LL << 13LL;
    QTest::newRow("1 of 4") << 1LL << 4LL << 25LL;
    QTest::newRow("7 of 200") << 7LL << 200LL << 4LL;  // 3.5, not 3.4999…
    QTest::newRow("1 of 3") << 1LL << 3LL << 33LL;
    QTest::newRow("2 of 3") << 2LL << 3LL << 67LL;
    QTest::newRow("1 of 400") << 1LL << 400LL << 0LL;
    QTest::newRow("more than count") << 5LL << 4LL << 125LL;
  }
  void percentRoundsHalfAwayFromZero() {
    QFETCH(qint64, done);
    QFETCH(qint64, count);
    QFETCH(qint64, percent);
    QCOMPARE(sync_progress::percent(done, count), percent);
  }

  void progressFollowsTheStateTable_data() {
    QTest::addColumn<double>("count");
    QTest::addColumn<double>("done");
    QTest::addColumn<double>("total");
    QTest::addColumn<QString>("status");
    QTest::addColumn<SyncIcon>("icon");
    QTest::addColumn<QJsonValue>("chosen");
    // The test reads the total with a default of -1, so -1 here means no total was stored.
    QTest::addColumn<qint64>("tracks");  // -1: no track note
    // The row starts as the user left it: 50 picked, "Not synced" shown, done. The
    // pick stays; the service's total becomes the track note.
    const QJsonValue picked(QStringLiteral("50"));
    // 1 of 4 is 25%; the row stays Busy, the pick "50" stays, and total 20 becomes the track note.
    QTest::newRow("4/1 busy") << 4.0 << 1.0 << 20.0 << "25%" << SyncIcon::Busy << picked << 20LL;
    // 1 of 8 is 12.5%, shown as 13% under the rounding checked above.
    QTest::newRow("8/1 rounds up") << 8.0 << 1.0 << 8.0 << "13%" << SyncIcon::Busy << picked << 8LL;
    // When done equals count the row reads Synced and shows the Done icon.
    QTest::newRow("3/3 synced") << 3.0 << 3.0 << 3.0 << "Synced" << SyncIcon::Done << picked << 3LL;
    // Count and done at 0 with a nonzero total mean the run is starting: Busy, and 20 is kept as
    // the track note.
    QTest::newRow("0/0/20 starting")
        << 0.0 << 0.0 << 20.0 << "Starting" << SyncIcon::Busy << picked << 20LL;
    // All three at 0 means the service no longer holds the playlist: the pick resets to "0" and no
    // total is kept.
    QTest::newRow("0/0/0 removed")
        << 0.0 << 0.0 << 0.0 << "Removed" << SyncIcon::Idle << QJsonValue("0") << -1LL;
    // Count 0 with done above 0 gives "Not Synced", written with a capital S. The Done icon set up
    // below is left as it was, and no total is stored.
    QTest::newRow("0/2 not synced, rest unchanged")
        << 0.0 << 2.0 << 9.0 << "Not Synced" << SyncIcon::Done << picked << -1LL;
  }
  void progressFollowsTheStateTable() {
    QFETCH(double, count);
    QFETCH(double, done);
    QFETCH(double, total);
    QFETCH(QString, status);
    QFETCH(SyncIcon, icon);
    QFETCH(QJsonValue, chosen);
    QFETCH(qint64, tracks);
    SyncState state;
    // reset("p2") gives the playlist its empty entries; the two inserts then put the row where the
    // user left it, with 50 picked and the Done icon.
    state.reset("p2");
    state.syncCounts.insert("p2", QStringLiteral("50"));
    state.syncIcons.insert("p2", SyncIcon::Done);
    QVERIFY(sync_progress::processProgressMessage(playlistData(),
                                                  progress("p2", count, done, total), state)
                .ok());
    QCOMPARE(state.syncStatus.value("p2"), status);
    QCOMPARE(state.syncIcons.value("p2"), icon);
    QCOMPARE(state.syncCounts.value("p2"), chosen);
    // The -1 default tells a stored total apart from an absent one.
    QCOMPARE(state.syncTotals.value("p2", -1), tracks);
    // Only that playlist moves.
    QVERIFY(!state.syncStatus.contains("p1"));
  }

  // Tracks waiting for a retry show under the percentage of a busy row; the field is
  // last on the line and absent from older services, and a value this version cannot
  // read is left alone.
  void retryingShowsUnderTheBusyPercentage_data() {
    QTest::addColumn<double>("count");
    QTest::addColumn<double>("done");
    QTest::addColumn<QJsonValue>("retrying");  // undefined: no field
    QTest::addColumn<QString>("status");
    // A nonzero number of retrying tracks adds a second line under the percentage.
    QTest::newRow("one retrying") << 4.0 << 1.0 << QJsonValue(1) << "25%\nRetrying…";
    QTest::newRow("none retrying") << 4.0 << 1.0 << QJsonValue(0) << "25%";
    QTest::newRow("no field") << 4.0 << 1.0 << QJsonValue(QJsonValue::Undefined) << "25%";
    // A value given as text is ignored, and the row shows the plain percentage.
    QTest::newRow("not a number") << 4.0 << 1.0 << QJsonValue("2") << "25%";
    // A finished run reads Synced even while the line still reports retrying tracks.
    QTest::newRow("synced") << 3.0 << 3.0 << QJsonValue(1) << "Synced";
  }
  void retryingShowsUnderTheBusyPercentage() {
    QFETCH(double, count);
    QFETCH(double, done);
    QFETCH(QJsonValue, retrying);
    QFETCH(QString, status);
    SyncState state;
    state.reset("p2");
    QJsonObject line = progress("p2", count, done, 8);
    // The field is left out entirely for the Undefined row, which is how a line from an older
    // service looks.
    if (!retrying.isUndefined()) line.insert("retrying", retrying);
    QVERIFY(sync_progress::processProgressMessage(playlistData(), line, state).ok());
    QCOMPARE(state.syncStatus.value("p2"), status);
  }

  // How a run ends and what the row shows: tracks the run gave up are named once
  // nothing else is on the way; until then the percentage goes on.
  void runEndingsAndWhatTheRowShows_data() {
    QTest::addColumn<double>("count");
    QTest::addColumn<double>("done");
    QTest::addColumn<QJsonValue>("missing");  // undefined: no field
    QTest::addColumn<QString>("status");
    QTest::addColumn<SyncIcon>("icon");
    QTest::addColumn<QString>("tip");
    const QJsonObject refused{{"track", "003. A - B (Mix).mp3"}, {"why", "refused"}};
    const QJsonObject network{{"track", "004. C - D.mp3"}, {"why", "network"}};
    const QJsonObject full{{"track", "005. E - F.flac"}, {"why", "disk_full"}};
    const QJsonObject large{{"track", "006. G - H.wav"}, {"why", "too_large"}};
    const QJsonObject odd{{"track", "007. I - J.mp3"}, {"why", "solar flare"}};
    // With no missing field and done equal to count, the row is synced and has no tooltip.
    QTest::newRow("all done") << 10.0 << 10.0 << QJsonValue(QJsonValue::Undefined) << "Synced"
                              << SyncIcon::Done << "";
    // Missing tracks are named once done plus the missing count reaches count, as in 9 plus 1
    // making 10. The row then reads "done of count · n missing" with the Idle icon.
    QTest::newRow("one refused") << 10.0 << 9.0 << QJsonValue(QJsonArray{refused})
                                 << "9 of 10 · 1 missing" << SyncIcon::Idle
                                 << "Missing tracks:\n003. A - B (Mix).mp3: refused by the service";
    // Each known reason gets its own wording in the tooltip, one track per line, in the order the
    // service sent them.
    QTest::newRow("each reason named")
        << 10.0 << 6.0 << QJsonValue(QJsonArray{refused, network, full, large})
        << "6 of 10 · 4 missing" << SyncIcon::Idle
        << "Missing tracks:\n003. A - B (Mix).mp3: refused by the service\n004. C - D.mp3: "
           "network\n005. E - F.flac: disk full\n006. G - H.wav: too large";
    // A reason not in the known set reads "unknown reason" instead of being passed through.
    QTest::newRow("a reason this version does not know")
        << 2.0 << 1.0 << QJsonValue(QJsonArray{odd}) << "1 of 2 · 1 missing" << SyncIcon::Idle
        << "Missing tracks:\n007. I - J.mp3: unknown reason";
    // 7 done plus 1 missing is 8 of 10, so other tracks are still on the way: the percentage stays
    // and no names are given yet.
    QTest::newRow("still transferring others")
        << 10.0 << 7.0 << QJsonValue(QJsonArray{refused}) << "70%" << SyncIcon::Busy << "";
    QTest::newRow("none of them brought")
        << 2.0 << 0.0 << QJsonValue(QJsonArray{refused, network}) << "0 of 2 · 2 missing"
        << SyncIcon::Idle
        << "Missing tracks:\n003. A - B (Mix).mp3: refused by the service\n004. C - D.mp3: "
           "network";
    // A missing field that is not an array is ignored, and the percentage shows.
    QTest::newRow("missing not a list")
        << 10.0 << 9.0 << QJsonValue("1") << "90%" << SyncIcon::Busy << "";
    // An empty array counts as no missing tracks.
    QTest::newRow("empty list") << 10.0 << 9.0 << QJsonValue(QJsonArray{}) << "90%"
                                << SyncIcon::Busy << "";
  }
  void runEndingsAndWhatTheRowShows() {
    QFETCH(double, count);
    QFETCH(double, done);
    QFETCH(QJsonValue, missing);
    QFETCH(QString, status);
    QFETCH(SyncIcon, icon);
    QFETCH(QString, tip);
    SyncState state;
    state.reset("p2");
    // The total stays 10 in every row, so only count, done and missing decide the outcome.
    QJsonObject line = progress("p2", count, done, 10);
    if (!missing.isUndefined()) line.insert("missing", missing);
    QVERIFY(sync_progress::processProgressMessage(playlistData(), line, state).ok());
    QCOMPARE(state.syncStatus.value("p2"), status);
    QCOMPARE(state.syncIcons.value("p2"), icon);
    QCOMPARE(state.syncTips.value("p2"), tip);
    // The next run's first line takes the names away again.
    QVERIFY(sync_progress::processProgressMessage(playlistData(), progress("p2", 10, 3, 10), state)
                .ok());
    QCOMPARE(state.syncStatus.value("p2"), QStringLiteral("30%"));
    QVERIFY(state.syncTips.value("p2").isEmpty());
  }

  // The drive's word that the disk had no room, as the notice reads it.
  void diskNoticeNamesTracksPlaylistAndSizes_data() {
    QTest::addColumn<QJsonObject>("disk");
    QTest::addColumn<QString>("text");  // empty: refused
    // 2549000000 bytes needed over 1e9 is 2.549, shown as 2.5 GB; free space is 1.2 GB. The
    // playlist is named through its summary, whose name here equals its id.
    QTest::newRow("three tracks") << QJsonObject{{"playlist", "p3"},
                                                 {"tracks", 3},
                                                 {"needed", 2549000000.0},
                                                 {"free", 1200000000.0}}
                                  << "Not enough disk space for 3 tracks of p3 (2.5 GB needed, "
                                     "1.2 GB free)";
    // 12000000 over 1e9 is 0.012, which one decimal shows as 0.0. The count is not made singular,
    // hence "1 tracks".
    QTest::newRow("nothing free")
        << QJsonObject{{"playlist", "p1"}, {"tracks", 1}, {"needed", 12000000.0}, {"free", 0}}
        << "Not enough disk space for 1 tracks of p1 (0.0 GB needed, 0.0 GB free)";
    // An empty expected text marks a refused notice: p9 has no entry in match.
    QTest::newRow("unknown playlist")
        << QJsonObject{{"playlist", "p9"}, {"tracks", 1}, {"needed", 1}, {"free", 0}} << "";
    // Sizes given as text are refused rather than converted.
    QTest::newRow("sizes as text")
        << QJsonObject{{"playlist", "p1"}, {"tracks", 1}, {"needed", "1"}, {"free", 0}} << "";
    // A notice without a tracks field is refused.
    QTest::newRow("no tracks") << QJsonObject{{"playlist", "p1"}, {"needed", 1}, {"free", 0}} << "";
  }
  void diskNoticeNamesTracksPlaylistAndSizes() {
    QFETCH(QJsonObject, disk);
    QFETCH(QString, text);
    const Result<QString> notice = sync_progress::diskNotice(playlistData(), disk);
    QCOMPARE(notice.ok(), !text.isEmpty());
    if (notice.ok()) QCOMPARE(notice.value(), text);
  }

  // A playlist the service keeps from an earlier run, never picked in this one,
  // shows the choice that holds its tracks; one the user just removed does not
  // come back from a late line.
  void unpickedPlaylistTakesItsChoiceFromTheTotal_data() {
    QTest::addColumn<QString>("statusBefore");
    QTest::addColumn<double>("total");
    QTest::addColumn<QJsonValue>("chosen");
    // A total of 12 maps to the smallest choice that holds it, which is 20.
    QTest::newRow("12 tracks") << "Not synced" << 12.0 << QJsonValue("20");
    // A total that equals a choice, 10, keeps that choice.
    QTest::newRow("10 tracks") << "Not synced" << 10.0 << QJsonValue("10");
    // A total of 250 exceeds every choice, so the largest, 100, is taken.
    QTest::newRow("250 tracks") << "Not synced" << 250.0 << QJsonValue("100");
    // A row the user has just set to "Playlist removed" keeps "0", so a late line cannot bring the
    // pick back. The total is still recorded.
    QTest::newRow("picked 0 just now") << "Playlist removed" << 12.0 << QJsonValue("0");
  }
  void unpickedPlaylistTakesItsChoiceFromTheTotal() {
    QFETCH(QString, statusBefore);
    QFETCH(double, total);
    QFETCH(QJsonValue, chosen);
    SyncState state;
    state.reset("p1");
    state.syncStatus.insert("p1", statusBefore);
    QVERIFY(
        sync_progress::processProgressMessage(playlistData(), progress("p1", 4, 1, total), state)
            .ok());
    QCOMPARE(state.syncCounts.value("p1"), chosen);
    // In every row the service's total is stored whether or not the pick changed.
    QCOMPARE(state.syncTotals.value("p1"), qint64(total));
  }

  void badLinesChangeNothing_data() {
    QTest::addColumn<QJsonObject>("line");
    // Each row is rejected for a different reason: unknown id, id given as a number, missing
    // count, done given as text, or a total that is not a whole number.
    QTest::newRow("unknown playlist") << progress("p9", 4, 1, 4);
    QTest::newRow("id as a number")
        << QJsonObject{{"playlist", 1}, {"count", 4}, {"done", 1}, {"total", 4}};
    QTest::newRow("count missing") << QJsonObject{{"playlist", "p1"}, {"done", 1}, {"total", 4}};
    QTest::newRow("done as text") << QJsonObject{
        {"playlist", "p1"}, {"count", 4}, {"done", "1"}, {"total", 4}};
    QTest::newRow("total a fraction") << progress("p1", 4, 1, 4.5);
  }
  void badLinesChangeNothing() {
    QFETCH(QJsonObject, line);
    SyncState state;
    state.reset("p1");
    // The snapshot copy lets the test show that a refused line left both maps untouched.
    const SyncState before = state;
    QVERIFY(!sync_progress::processProgressMessage(playlistData(), line, state).ok());
    QCOMPARE(state.syncStatus, before.syncStatus);
    QCOMPARE(state.syncCounts, before.syncCounts);
  }

  void aMatchPointingNowhereIsRefused() {
    QJsonObject data = playlistData();
    QJsonObject match = data.value("match").toObject();
    // Index 7 points past the two-element "own" array, so match leads to no summary.
    match.insert("p1", QJsonArray{"own", 7});
    data.insert("match", match);
    SyncState state;
    QVERIFY(!sync_progress::processProgressMessage(data, progress("p1", 4, 1, 4), state).ok());
    // A refused line creates no entry at all, not even for p1.
    QVERIFY(state.syncStatus.isEmpty());
  }

  void childProcessPipesAllStreams() {
    auto* child = new QtChildProcess;  // never deleted while it may run, as in the product
    QSignalSpy started(child, &ChildProcess::started);
    QByteArray output;
    connect(child, &ChildProcess::standardOutput, this, [&](const QByteArray& c) { output += c; });
    // Writing before start is refused with this exact message.
    QCOMPARE(child->write("early\n").error().message, QStringLiteral("stdio is not connected"));
    // /bin/cat echoes its input, so what comes back on standard output shows that stdin and stdout
    // are both connected.
    child->start(QStringLiteral("/bin/cat"), {}, QProcessEnvironment::systemEnvironment());
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(child->write(drive_commands::removeAll()).ok());
    // The echo must match byte for byte, newline included.
    QTRY_COMPARE(output, drive_commands::removeAll());
  }

  void childProcessTellsHowItEnded_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("crashed");
    QTest::newRow("exit status 3") << "exit 3" << 3 << false;
    // kill -9 $$ kills the shell itself. exited then carries the signal number as its code, with
    // the crashed flag set.
    QTest::newRow("killed by signal 9") << "kill -9 $$" << 9 << true;
  }
  void childProcessTellsHowItEnded() {
    QFETCH(QString, script);
    QFETCH(int, code);
    QFETCH(bool, crashed);
    auto* child = new QtChildProcess;
    QSignalSpy exited(child, &ChildProcess::exited);
    QByteArray output;
    connect(child, &ChildProcess::standardOutput, this, [&](const QByteArray& c) { output += c; });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZORN_DRIVE_TOKEN", "tok-env");
    // The shell prints the token from its environment before running the row's script, so output
    // shows that the environment passed to start reached the child.
    child->start("/bin/sh", {"-c", "printf '%s\\n' \"$ZORN_DRIVE_TOKEN\"; " + script}, environment);
    QTRY_COMPARE(exited.count(), 1);
    // exited's first argument is the code and its second is the crashed flag.
    QCOMPARE(exited.first().at(0).toInt(), code);
    QCOMPARE(exited.first().at(1).toBool(), crashed);
    // The environment reached the child; output read before the end came first.
    QCOMPARE(output, QByteArray("tok-env\n"));
    // Once the child has ended, writes are refused.
    QVERIFY(!child->write("late\n").ok());
  }

  void childProcessReportsAFailedStart() {
    auto* child = new QtChildProcess;
    QSignalSpy failed(child, &ChildProcess::failedToStart);
    child->start(QStringLiteral("/nonexistent/zorn_drive"), {},
                 QProcessEnvironment::systemEnvironment());
    QTRY_COMPARE(failed.count(), 1);
    // After a failed start, writes are refused just as they are before start.
    QVERIFY(!child->write(drive_commands::removeAll()).ok());
  }

  void programIsFoundOnPathOrLeftBare() {
    // A name found on PATH resolves to the full path QStandardPaths gives; a name not found comes
    // back unchanged.
    QCOMPARE(drive_process::resolveProgram(QStringLiteral("cat")),
             QStandardPaths::findExecutable(QStringLiteral("cat")));
    QCOMPARE(drive_process::resolveProgram(QStringLiteral("no-such-zorn-program")),
             QStringLiteral("no-such-zorn-program"));
  }

  void countsObjectKeepsTextAndNumbers() {
    SyncState state;
    state.reset("a");
    state.reset("b");
    // The number 12 stays a JSON number, while untouched entries keep the text "0" set by reset.
    state.syncCounts.insert("b", 12);
    QCOMPARE(state.countsObject(), (QJsonObject{{"a", "0"}, {"b", 12}}));
  }
};

// The tests need an event loop for the child process signals and QTRY waits, but no widgets, so a
// GUI-less application is enough.
QTEST_GUILESS_MAIN(DriveMessagesTest)
#include "DriveMessagesTest.moc"
