/*
 * Checks the parsing helpers of api_parsers directly on bodies and JSON values, with no network
 * involved. The helpers cover strict UTF-8 JSON answers, user details, drive format, session
 * token, decimal text, rounding, and the playlist summary built by gatherInfo. Data-driven tests
 * pair each input row with its expected outcome. playlist() builds input elements, so rows vary
 * only the fields under test. The summary rows spell out the size and duration arithmetic with
 * worked numbers.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include "TestMain.h"
#include "api/ApiParsers.h"

namespace {

// Used to write expected values such as the [category, index] pairs of match in JSON text.
QJsonValue json(const char* text) {
  // Wrapped so that lists and objects alike come back as a value.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + QByteArray("]"));
  return document.array().first();
}

// Builds a playlist element as the service sends it, with count and duration as text. A null count
// or seconds leaves that field out entirely.
QJsonObject playlist(const char* id, const char* category, const char* count, const char* seconds) {
  QJsonObject p{{"id", id},
                {"name", QStringLiteral("List ") + id},
                {"cover", QStringLiteral("https://img/") + id + ".png"},
                {"category", category}};
  if (count) p.insert("count_track", count);
  if (seconds) p.insert("duration", seconds);
  return p;
}

}  // namespace

class ApiParsersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Only a JSON object in valid UTF-8 is accepted. Bad bytes, an overlong form, a cut-short
  // sequence, non-JSON text, an empty body and a top-level list are all refused.
  void answersAreStrictUtf8JsonObjects_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("object") << QByteArray("{\"status\":\"ok\"}") << true;
    QTest::newRow("utf-8 text") << QByteArray(
                                       "{\"message\":\"Gr\xc3\xbc\xc3\x9f"
                                       "e\"}")
                                << true;
    QTest::newRow("invalid utf-8") << QByteArray("{\"message\":\"\xff\xfe\"}") << false;
    QTest::newRow("overlong encoding") << QByteArray("{\"message\":\"\xc0\xaf\"}") << false;
    QTest::newRow("truncated sequence") << QByteArray("{\"message\":\"\xe2\x82\"}") << false;
    QTest::newRow("not json") << QByteArray("<html>502 Bad Gateway</html>") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("a list, not an object") << QByteArray("[1,2]") << false;
  }
  void answersAreStrictUtf8JsonObjects() {
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QCOMPARE(api_parsers::parseAnswer(body).ok(), accepted);
  }

  void decodedTextKeepsItsCharacters() {
    auto answer = api_parsers::parseAnswer(
        "{\"message\":\"Gr\xc3\xbc\xc3\x9f"
        "e\"}");
    QVERIFY(answer.ok());
    QCOMPARE(answer.value().value("message").toString(), QStringLiteral("Grüße"));
  }

  // user_info must be an object holding a status_new object. The login, the avatar and
  // status_new's icon are then read out.
  void userDetailsNeedTheirObjects_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("complete") << QByteArray(
                                     "{\"user_info\":{\"login\":\"anna\",\"avatar\":\"https://a/"
                                     "1.png\",\"status_new\":{\"icon\":\"pro\"}}}")
                              << true;
    QTest::newRow("no user_info") << QByteArray("{\"status\":\"ok\"}") << false;
    QTest::newRow("no status_new") << QByteArray("{\"user_info\":{\"login\":\"anna\"}}") << false;
    QTest::newRow("status_new not an object")
        << QByteArray("{\"user_info\":{\"login\":\"anna\",\"status_new\":\"x\"}}") << false;
  }
  void userDetailsNeedTheirObjects() {
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    auto details = api_parsers::parseUserDetails(QJsonDocument::fromJson(body).object());
    QCOMPARE(details.ok(), accepted);
    if (accepted) {
      QCOMPARE(details.value().login, QJsonValue("anna"));
      QCOMPARE(details.value().avatar, QJsonValue("https://a/1.png"));
      QCOMPARE(details.value().icon, QJsonValue("pro"));
    }
  }

  void formatIsUpperCase() {
    // The format text is upper-cased; a number or a missing field is refused.
    auto format = api_parsers::parseFormat(QJsonObject{{"format", "mp3_320"}});
    QVERIFY(format.ok());
    QCOMPARE(format.value(), QStringLiteral("MP3_320"));
    QVERIFY(!api_parsers::parseFormat(QJsonObject{{"format", 3}}).ok());
    QVERIFY(!api_parsers::parseFormat(QJsonObject{}).ok());
  }

  void sessionTokenComesFromTheSignInAnswer() {
    // The token is read from the sign-in body text. A body without a token, or one that is not
    // JSON, is refused.
    auto token = api_parsers::parseSessionToken("{\"status\":\"ok\",\"token\":\"t-1\"}");
    QVERIFY(token.ok());
    QCOMPARE(token.value(), QStringLiteral("t-1"));
    QVERIFY(!api_parsers::parseSessionToken("{\"status\":\"ok\"}").ok());
    QVERIFY(!api_parsers::parseSessionToken("not json").ok());
  }

  void decimalTextOnly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("digits") << "600" << true << qint64(600);
    QTest::newRow("zero") << "0" << true << qint64(0);
    QTest::newRow("signed") << "-12" << true << qint64(-12);
    QTest::newRow("plus") << "+7" << true << qint64(7);
    // The largest qint64 is accepted, while one more is refused rather than wrapped.
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    QTest::newRow("too large") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("sign only") << "-" << false << qint64(0);
    QTest::newRow("fraction") << "1.5" << false << qint64(0);
    QTest::newRow("letters") << "12a" << false << qint64(0);
    QTest::newRow("space") << " 12" << false << qint64(0);
    // Only ASCII digits with at most one leading sign count, so digits from other scripts are
    // refused.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662") << false << qint64(0);
  }
  void decimalTextOnly() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const auto parsed = api_parsers::parseDecimal(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) QCOMPARE(*parsed, value);
  }

  void roundingIsHalfAwayFromZero_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("rounded");
    QTest::newRow("0.5") << 0.5 << qint64(1);
    QTest::newRow("1.5") << 1.5 << qint64(2);
    QTest::newRow("2.5") << 2.5 << qint64(3);
    QTest::newRow("-0.5") << -0.5 << qint64(-1);
    QTest::newRow("-2.5") << -2.5 << qint64(-3);
    QTest::newRow("0.49") << 0.49 << qint64(0);
    // A 450-second duration is 7.5 minutes, which rounds up to 8.
    QTest::newRow("7.5 minutes") << 450.0 / 60 << qint64(8);
  }
  void roundingIsHalfAwayFromZero() {
    QFETCH(double, value);
    QFETCH(qint64, rounded);
    QCOMPARE(api_parsers::roundHalfAwayFromZero(value), rounded);
  }

  // One playlist in, its summary out.
  void summaryOfOnePlaylist_data() {
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QString>("size");
    // 40 kB for each second of the playlist's duration, whatever its track count.
    QTest::newRow("12 tracks, 600 s")
        << playlist("5", "own", "12", "600") << "12" << qint64(10) << "0.0";
    QTest::newRow("100 tracks, 480 minutes")
        << playlist("5", "own", "100", "28800") << "100" << qint64(480) << "1.2";
    QTest::newRow("the count does not multiply the size")
        << playlist("5", "own", "1", "28800") << "1" << qint64(480) << "1.2";
    QTest::newRow("0.13 GB") << playlist("5", "own", "10", "3250") << "10" << qint64(54) << "0.1";
    // 31,250 s give exactly 1.25 GB, and the half rounds up to "1.3". 31,250 / 60 = 520.83
    // minutes, which rounds to 521.
    QTest::newRow("half a tenth rounds up")
        << playlist("5", "own", "25", "31250") << "25" << qint64(521) << "1.3";
    // One second less gives 1.24996 GB, just below the half, so "1.2".
    QTest::newRow("just below a half tenth rounds down")
        << playlist("5", "own", "25", "31249") << "25" << qint64(521) << "1.2";
    QTest::newRow("9.9 GB keeps its decimal")
        << playlist("5", "own", "900", "248500") << "900" << qint64(4142) << "9.9";
    // 249,000 s give 9.96 GB, which rounds to 10.0. From 10 GB on the size is written whole, so
    // "10".
    QTest::newRow("9.96 GB rounds to whole 10")
        << playlist("5", "own", "900", "249000") << "900" << qint64(4150) << "10";
    // 312,500 s give 12.5 GB, which is written whole and rounded half up to "13".
    QTest::newRow("12.5 GB is whole, halves up")
        << playlist("5", "own", "900", "312500") << "900" << qint64(5208) << "13";
    // Without a duration, or without a count, tracks and size read "unknown" and duration is 0.
    QTest::newRow("no duration") << playlist("5", "own", "12", nullptr) << "unknown" << qint64(0)
                                 << "unknown";
    QTest::newRow("no track count")
        << playlist("5", "own", nullptr, "600") << "unknown" << qint64(0) << "unknown";
    // Tracks keep the received text, leading zeros included.
    QTest::newRow("count kept as received")
        << playlist("5", "own", "007", "60") << "007" << qint64(1) << "0.0";
    QTest::newRow("29 s is 0 minutes")
        << playlist("5", "own", "1", "29") << "1" << qint64(0) << "0.0";
    QTest::newRow("30 s is 1 minute")
        << playlist("5", "own", "1", "30") << "1" << qint64(1) << "0.0";
    // Sizes whose bytes pass 64 bits are still written exactly, not overflowed.
    QTest::newRow("largest duration") << playlist("5", "own", "100", "9000000000000000000") << "100"
                                      << qint64(150000000000000000) << "360000000000000";
    // -1.25 GB rounds to "-1.3" and -520.83 minutes to -521, both away from zero.
    QTest::newRow("negative half tenth rounds away from zero")
        << playlist("5", "own", "25", "-31250") << "25" << qint64(-521) << "-1.3";
  }
  void summaryOfOnePlaylist() {
    QFETCH(QJsonObject, input);
    QFETCH(QString, tracks);
    QFETCH(qint64, duration);
    QFETCH(QString, size);
    auto result = api_parsers::gatherInfo(QJsonArray{input});
    QVERIFY(result.ok());
    const QJsonObject summary = result.value().value("own").toArray().first().toObject();
    // A summary holds exactly six keys: id, name and cover copied over, plus tracks, duration and
    // size.
    QCOMPARE(summary.keys().size(), 6);
    QCOMPARE(summary.value("id"), input.value("id"));
    QCOMPARE(summary.value("name"), input.value("name"));
    QCOMPARE(summary.value("cover"), input.value("cover"));
    QCOMPARE(summary.value("tracks").toString(), tracks);
    // duration is a JSON number of minutes, while tracks and size are text.
    QVERIFY(summary.value("duration").isDouble());
    QCOMPARE(summary.value("duration").toInteger(), duration);
    QCOMPARE(summary.value("size").toString(), size);
  }

  void gatheringSortsIntoOwnAndLiked() {
    const QJsonArray input{
        playlist("11", "own", "10", "600"),  playlist("0", "liked", "1", "60"),
        playlist("12", "liked", "2", "120"), playlist("13", "other", "3", "180"),
        playlist("14", "liked", "4", "240"), playlist("15", "own", nullptr, nullptr)};
    auto result = api_parsers::gatherInfo(input);
    QVERIFY(result.ok());
    const QJsonObject summary = result.value();
    auto ids = [](const QJsonValue& list) {
      QStringList out;
      for (const QJsonValue& p : list.toArray()) out << p.toObject().value("id").toString();
      return out;
    };
    // "0" always counts as own; a category other than own/liked is skipped.
    QCOMPARE(ids(summary.value("own")), (QStringList{"11", "0", "15"}));
    QCOMPARE(ids(summary.value("liked")), (QStringList{"12", "14"}));
    // match maps each kept id to its list and its index there, counted in input order within each
    // list.
    const QJsonObject match = summary.value("match").toObject();
    QCOMPARE(match.value("11"), json("[\"own\",0]"));
    QCOMPARE(match.value("0"), json("[\"own\",1]"));
    QCOMPARE(match.value("15"), json("[\"own\",2]"));
    QCOMPARE(match.value("12"), json("[\"liked\",0]"));
    QCOMPARE(match.value("14"), json("[\"liked\",1]"));
    QVERIFY(!match.contains("13"));
    // One entry per kept playlist and none for the skipped "13", so five in all.
    QCOMPARE(match.size(), 5);
  }

  void gatheringEdgeCases_data() {
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<bool>("gathered");
    QTest::addColumn<QStringList>("keys");
    // An empty list gives an empty object. Any non-empty list gives at least match, even when
    // nothing lands in own or liked.
    QTest::newRow("empty list") << QJsonValue(QJsonArray{}) << true << QStringList{};
    QTest::newRow("only other categories")
        << QJsonValue(QJsonArray{playlist("3", "other", "1", "1")}) << true << QStringList{"match"};
    QTest::newRow("no liked") << QJsonValue(QJsonArray{playlist("3", "own", "1", "1")}) << true
                              << QStringList{"match", "own"};
    QTest::newRow("no own") << QJsonValue(QJsonArray{playlist("3", "liked", "1", "1")}) << true
                            << QStringList{"liked", "match"};
    // Anything but a list fails, such as the text "error" or an absent value.
    QTest::newRow("the text error") << QJsonValue("error") << false << QStringList{};
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << QStringList{};
    // One odd element costs only its own estimate, or itself, never the list.
    QTest::newRow("count not decimal") << QJsonValue(QJsonArray{playlist("3", "own", "ten", "60")})
                                       << true << QStringList{"match", "own"};
    QTest::newRow("duration a number, not text")
        << QJsonValue(QJsonArray{QJsonObject{
               {"id", "3"}, {"category", "own"}, {"count_track", "1"}, {"duration", 60}}})
        << true << QStringList{"match", "own"};
    QTest::newRow("bad count of a skipped category")
        << QJsonValue(QJsonArray{playlist("3", "other", "x", "60")}) << true
        << QStringList{"match"};
    QTest::newRow("element not an object")
        << QJsonValue(QJsonArray{42}) << true << QStringList{"match"};
  }
  void gatheringEdgeCases() {
    QFETCH(QJsonValue, input);
    QFETCH(bool, gathered);
    QFETCH(QStringList, keys);
    auto result = api_parsers::gatherInfo(input);
    QCOMPARE(result.ok(), gathered);
    // keys() comes back sorted, so the expected key lists are in alphabetical order.
    if (gathered) QCOMPARE(result.value().keys(), keys);
  }

  // The rest of the list is summarised as usual around an element with odd fields.
  void oddElementShowsNoInfoAndTheRestStays_data() {
    QTest::addColumn<QJsonValue>("count");
    QTest::addColumn<QJsonValue>("duration");
    QTest::newRow("count a JSON number") << QJsonValue(12) << QJsonValue("600");
    QTest::newRow("duration a JSON number") << QJsonValue("12") << QJsonValue(600);
    QTest::newRow("count with a fraction") << QJsonValue("1.5") << QJsonValue("600");
    QTest::newRow("duration empty text") << QJsonValue("12") << QJsonValue("");
    QTest::newRow("count a list") << QJsonValue(QJsonArray{1}) << QJsonValue("600");
  }
  void oddElementShowsNoInfoAndTheRestStays() {
    QFETCH(QJsonValue, count);
    QFETCH(QJsonValue, duration);
    // The odd element sits between good ones, and the non-object 42 after them is skipped.
    QJsonObject odd{{"id", "2"}, {"name", "Odd"}, {"cover", ""}, {"category", "own"}};
    odd.insert("count_track", count);
    odd.insert("duration", duration);
    const QJsonArray input{playlist("1", "own", "12", "600"), odd,
                           playlist("3", "liked", "25", "500"), 42};
    auto result = api_parsers::gatherInfo(input);
    QVERIFY(result.ok());
    const QJsonArray own = result.value().value("own").toArray();
    QCOMPARE(own.size(), 2);
    // The neighbours are still summarised: 600 s and 500 s both come to under 0.05 GB, so both
    // read "0.0".
    QCOMPARE(own.at(0).toObject().value("size"), QJsonValue("0.0"));
    const QJsonObject summary = own.at(1).toObject();
    QCOMPARE(summary.value("id"), QJsonValue("2"));
    QCOMPARE(summary.value("tracks"), QJsonValue("unknown"));
    QCOMPARE(summary.value("size"), QJsonValue("unknown"));
    // A duration that cannot be read becomes the number 0, not text.
    QCOMPARE(summary.value("duration"), QJsonValue(0));
    QCOMPARE(result.value().value("liked").toArray().at(0).toObject().value("size"),
             QJsonValue("0.0"));
    // The odd element keeps its match entry, while 42 gets none.
    QCOMPARE(result.value().value("match").toObject().keys(), (QStringList{"1", "2", "3"}));
  }
};

ZORNET_TEST_MAIN(ApiParsersTest)
#include "ApiParsersTest.moc"
