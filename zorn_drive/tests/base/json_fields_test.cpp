// The JSON overlay rules, over every kind of field, on a record made for the test, and the
// records' own tables where they carry a rule of their own.
#include "base/json_fields.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tree/records.h"
#include "tree/zorn_root.h"

namespace zorn::json {

// The document layer's own reading of `text` (discarded when it is not JSON).
Json LibraryParse(std::string_view text) {
  // Exceptions are off, so text that is not JSON comes back as a discarded value rather than
  // throwing; the writer tests check for that with is_discarded before reading any member.
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The nested record behind Sample's map, list, reference and embedded members; its two fields are
// enough to show which keys an overlay changed and which it kept.
struct Inner {
  std::string name;
  int64_t n = 0;
};

// One member of each field kind the table below binds, so each overlay and encoding rule is tried
// on a single record and shows up in one compact encoding.
struct Sample {
  std::string text;
  CompactText label;  // the compact kind of text member, beyond its inline length
  int64_t number = 0;
  // Bound to the key "NUMBER", which differs from "number" only in case; an input "NUMBER" must
  // reach this member and not number, so an exact key match wins over a match that ignores case.
  int64_t upper = 0;
  std::atomic<bool> flag{false};
  double ratio = 0;
  TimePoint when{};
  std::atomic<int64_t> counter{0};
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::shared_ptr<Inner>> table;
  SharedList<Inner> list;
  AtomicShared<const Inner> ref;
  Inner embedded;
};

// The key table for Inner, used each time decoding or encoding reaches an Inner through one of
// Sample's record fields.
template <>
struct FieldsOf<Inner> {
  static const std::vector<Field<Inner>>& Table() {
    // A function-local static, built once on first use, so the returned reference stays valid for
    // every later call.
    static const std::vector<Field<Inner>> t = {Text("name", &Inner::name), Int("n", &Inner::n)};
    return t;
  }
};

template <>
struct FieldsOf<Sample> {
  // The entries' order is the order of keys in the encoding, as kBaselineEncoded shows, and the
  // writer test checks that the parsed output has exactly as many keys as this table has entries.
  static const std::vector<Field<Sample>>& Table() {
    static const std::vector<Field<Sample>> t = {
        Text("text", &Sample::text),
        Text("label", &Sample::label),
        Int("number", &Sample::number),
        Int("NUMBER", &Sample::upper),
        AtomicBool("flag", &Sample::flag),
        Double("ratio", &Sample::ratio),
        Time("when", &Sample::when),
        AtomicInt("counter", &Sample::counter),
        IntMap("sizes", &Sample::sizes),
        RecordMap("table", &Sample::table),
        RecordList("list", &Sample::list),
        AtomicRecordRef("ref", &Sample::ref),
        Embedded("embedded", &Sample::embedded),
    };
    return t;
  }
};

namespace {

// Every field holds a value other than its default, so a case that leaves a field alone can be
// told apart from one that resets it. The spacing differs from the compact encoding, so the round
// trip also shows that the encoder rewrites layout.
constexpr const char* kBaseline = R"({
  "text": "keep", "label": "a label past the inline limit", "number": 7, "NUMBER": 70, "flag": true, "ratio": 0.5,
  "when": "2024-01-02T03:04:05Z", "counter": 3,
  "sizes": {"a": 1},
  "table": {"x": {"name": "X", "n": 1}},
  "list": [{"name": "A", "n": 1}, {"name": "B", "n": 2}],
  "ref": {"name": "R", "n": 9},
  "embedded": {"name": "E", "n": 5}
})";

// The baseline as it encodes; each case states the encoding it expects after its input.
constexpr const char* kBaselineEncoded =
    R"({"text":"keep","label":"a label past the inline limit","number":7,"NUMBER":70,"flag":true,"ratio":0.5,)"
    R"("when":"2024-01-02T03:04:05Z","counter":3,"sizes":{"a":1},)"
    R"("table":{"x":{"name":"X","n":1}},"list":[{"name":"A","n":1},{"name":"B","n":2}],)"
    R"("ref":{"name":"R","n":9},"embedded":{"name":"E","n":5}})";

// Only the first occurrence is replaced. For example, the edit {"true","false"} changes flag's
// value, the only true in the baseline. A `from` that is not found fails the test with that text
// but returns s unchanged, so the later edits still apply.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// ok is the status the second decode must return. The edits, applied in order to kBaselineEncoded,
// give the encoding expected after the input is laid over the baseline.
struct OverlayCase {
  const char* name;
  const char* input;
  bool ok;
  // (from, to) edits of the baseline encoding; none means unchanged.
  std::vector<std::pair<std::string, std::string>> edits;
};

class OverlayTest : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayTest, LaysInputOverBaseline) {
  const OverlayCase& c = GetParam();
  // The rules hold alike when every container is kept aside until it is decoded, as a large
  // state file is read.
  for (const uint32_t deferAbove : {0u, 1u}) {
    SCOPED_TRACE(deferAbove ? "containers kept aside" : "whole document");
    ParseOptions options;
    options.deferAbove = deferAbove;
    Sample rec;
    // The baseline must decode and re-encode to exactly kBaselineEncoded, or the expected strings
    // built from edits would not describe the record.
    ASSERT_TRUE(DecodeInto(kBaseline, rec, Source::kLocal, options).ok());
    ASSERT_EQ(Encode(rec, Style::kCompact), kBaselineEncoded);
    // Decoding into the already filled record overlays it: keys absent from the input keep their
    // baseline values.
    Status s = DecodeInto(c.input, rec, Source::kLocal, options);
    // The record is compared even when the status is not ok: a failed decode may still have
    // applied its other keys, or none of them for malformed text.
    EXPECT_EQ(s.ok(), c.ok) << s.ToString();
    std::string want = kBaselineEncoded;
    for (const auto& [from, to] : c.edits) want = Replace(want, from, to);
    EXPECT_EQ(Encode(rec, Style::kCompact), want);
  }
}

// A mapped state file changed between the check of its text and the decode of a container
// kept aside: the decode says so instead of passing a part of the file for all of it.
TEST(OverlayChangedTextTest, TextChangedBeforeAKeptAsideContainerIsDecodedIsAnError) {
  // A mutable copy, so the callback below can change the bytes after they have been checked.
  std::string text = kBaseline;
  ParseOptions options;
  options.deferAbove = 1;
  // The end of the check gives the whole text back: the file changes right then.
  options.releasePages = [&](std::string_view part) {
    // When the part given back ends where the text ends, the check is over. Offset 6 from the
    // quote of "name" in the "B" element is the colon, and it becomes ';'. That list was kept
    // aside with deferAbove 1, so it is decoded only later, from text that no longer parses.
    if (part.data() + part.size() == text.data() + text.size())
      text[text.find(R"("name": "B")") + 6] = ';';
  };
  Sample rec;
  const Status s = DecodeInto(text, rec, Source::kLocal, options);
  EXPECT_FALSE(s.ok());
  // The exact message is compared, so rewording it breaks this test.
  EXPECT_EQ(s.message(), "json: the text changed while it was read");
  // The top-level members were parsed during the check, so they are applied even though a
  // kept-aside container then fails.
  EXPECT_EQ(rec.text, "keep") << "what parsed as checked is decoded";
}

// Rules shown by the cases. Keys match without regard to case, and when two keys match one field
// they apply in order, so "LABEL" overrides "label". Null leaves scalars alone but empties
// collections and clears the reference. A value of the wrong type skips only its field and makes
// the status not ok. Lists overlay by position, drop extra elements and add new records with
// default fields, so "C" gets n 0. Times are rewritten in UTC with trailing zeros dropped.
INSTANTIATE_TEST_SUITE_P(
    Rules, OverlayTest,
    ::testing::Values(
        OverlayCase{"present_key_replaces",
                    R"({"text":"new"})",
                    true,
                    {{R"("text":"keep")", R"("text":"new")"}}},
        OverlayCase{"compact_text_replaced_by_short_and_long",
                    R"({"label":"short","LABEL":"a different label, also long"})",
                    true,
                    {{R"("label":"a label past the inline limit")",
                      R"("label":"a different label, also long")"}}},
        OverlayCase{"compact_text_of_wrong_type_kept",
                    R"({"label":["x"],"text":"t"})",
                    false,
                    {{R"("text":"keep")", R"("text":"t")"}}},
        OverlayCase{"key_matches_without_case",
                    R"({"TEXT":"new","Flag":false})",
                    true,
                    {{R"("text":"keep")", R"("text":"new")"}, {"true", "false"}}},
        OverlayCase{"exact_key_preferred",
                    R"({"NUMBER":71})",
                    true,
                    {{R"("NUMBER":70)", R"("NUMBER":71)"}}},
        OverlayCase{"unknown_keys_ignored",
                    R"({"zzz":1,"Token":"t","text":"n"})",
                    true,
                    {{R"("text":"keep")", R"("text":"n")"}}},
        OverlayCase{
            "null_leaves_scalars",
            R"({"text":null,"label":null,"number":null,"flag":null,"ratio":null,"when":null,"counter":null})",
            true,
            {}},
        OverlayCase{"null_empties_collections_and_clears_reference",
                    R"({"sizes":null,"table":null,"list":null,"ref":null})",
                    true,
                    {{R"("sizes":{"a":1})", R"("sizes":{})"},
                     {R"("table":{"x":{"name":"X","n":1}})", R"("table":{})"},
                     {R"("list":[{"name":"A","n":1},{"name":"B","n":2}])", R"("list":[])"},
                     {R"("ref":{"name":"R","n":9})", R"("ref":null)"}}},
        OverlayCase{"wrong_type_skips_field_applies_rest",
                    R"({"number":"8","text":"t"})",
                    false,
                    {{R"("text":"keep")", R"("text":"t")"}}},
        OverlayCase{"fraction_is_wrong_type_for_integer",
                    R"({"number":8.5,"counter":4})",
                    false,
                    {{R"("counter":3)", R"("counter":4)"}}},
        OverlayCase{
            "integer_beyond_range_is_wrong_type", R"({"number":18446744073709551615})", false, {}},
        OverlayCase{"malformed_changes_nothing", R"({"text":"x","number":)", false, {}},
        OverlayCase{"not_an_object_changes_nothing", R"([1,2])", false, {}},
        OverlayCase{"list_overlays_by_position_and_drops_surplus",
                    R"({"list":[{"n":10}]})",
                    true,
                    {{R"([{"name":"A","n":1},{"name":"B","n":2}])", R"([{"name":"A","n":10}])"}}},
        OverlayCase{"list_grows_with_fresh_records",
                    R"({"list":[{},{},{"name":"C"}]})",
                    true,
                    {{R"({"name":"B","n":2}])", R"({"name":"B","n":2},{"name":"C","n":0}])"}}},
        OverlayCase{"empty_list_empties",
                    R"({"list":[]})",
                    true,
                    {{R"([{"name":"A","n":1},{"name":"B","n":2}])", "[]"}}},
        OverlayCase{"list_of_wrong_type_unchanged", R"({"list":{"name":"Z"}})", false, {}},
        OverlayCase{"wrong_type_inside_list_element",
                    R"({"list":[{"n":"x","name":"Q"}]})",
                    false,
                    {{R"([{"name":"A","n":1},{"name":"B","n":2}])", R"([{"name":"Q","n":1}])"}}},
        OverlayCase{"map_of_records_overlays_by_key",
                    R"({"table":{"x":{"n":2},"y":{"name":"Y"}}})",
                    true,
                    {{R"({"x":{"name":"X","n":1}})",
                      R"({"x":{"name":"X","n":2},"y":{"name":"Y","n":0}})"}}},
        OverlayCase{"int_map_wrong_value_skipped",
                    R"({"sizes":{"c":3,"b":"no"}})",
                    false,
                    {{R"({"a":1})", R"({"a":1,"c":3})"}}},
        OverlayCase{"embedded_record_overlays",
                    R"({"embedded":{"n":6}})",
                    true,
                    {{R"("embedded":{"name":"E","n":5})", R"("embedded":{"name":"E","n":6})"}}},
        OverlayCase{"reference_overlays_on_copy",
                    R"({"ref":{"n":10}})",
                    true,
                    {{R"("ref":{"name":"R","n":9})", R"("ref":{"name":"R","n":10})"}}},
        OverlayCase{
            "time_with_offset_becomes_utc", R"({"when":"2024-01-02T05:04:05+02:00"})", true, {}},
        OverlayCase{"time_fraction_kept_without_trailing_zeros",
                    R"({"when":"2024-01-02T03:04:05.120Z"})",
                    true,
                    {{"03:04:05Z", "03:04:05.12Z"}}},
        OverlayCase{
            "time_of_other_form_is_wrong_type", R"({"when":"2024-01-02 03:04:05"})", false, {}},
        OverlayCase{
            "time_beyond_the_clock_is_wrong_type", R"({"when":"9999-01-01T00:00:00Z"})", false, {}},
        OverlayCase{"bool_of_wrong_type", R"({"flag":"yes"})", false, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Decoded without options, the overlay changes list elements and map entries in place: the
// pointers held before the second decode are still the ones stored afterwards.
TEST(OverlayIdentityTest, ListAndMapRecordsAreReusedInPlace) {
  Sample rec;
  ASSERT_TRUE(DecodeInto(kBaseline, rec).ok());
  // load() gives a snapshot of the list; copying element 0's pointer lets the test compare
  // identity after the next decode.
  auto first = (*rec.list.load())[0];
  auto x = rec.table["x"];
  ASSERT_TRUE(DecodeInto(R"({"list":[{"n":5},{},{}],"table":{"x":{"n":3}}})", rec).ok());
  EXPECT_EQ((*rec.list.load())[0], first);
  // The kept pointer shows the new n, so the object itself was updated rather than replaced by a
  // copy.
  EXPECT_EQ(first->n, 5);
  EXPECT_EQ(rec.table["x"], x);
}

// The keys are inserted as b then a and written as a then b. The indented style indents one space
// per level: the "sizes" member at depth one gets one space and its entries two.
TEST(EncodeTest, MapKeysAscendAndIndentedStyleUsesOneSpace) {
  Sample rec;
  rec.sizes = {{"b", 2}, {"a", 1}};
  const std::string text = Encode(rec, Style::kIndented);
  EXPECT_NE(text.find("\n \"sizes\": {\n  \"a\": 1,\n  \"b\": 2\n },\n"), std::string::npos)
      << text;
}

// The text written without a document is byte for byte what the document layer writes for
// the same values, in both styles: read back and dumped again, it does not change (the state
// file's bytes stay those it always had), and it holds the values it was given.
struct WriterCase {
  const char* name;
  std::string text;
  // False for texts whose bytes are not valid UTF-8; for those, only the byte-for-byte match with
  // the library's dump and the non-text values are checked.
  bool validUtf8 = true;
};

class WriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTest, WritesWhatTheDocumentLayerDumps) {
  const std::string& text = GetParam().text;
  Sample rec;
  rec.text = text;
  // The integer extremes check that the writer reproduces the whole int64 range.
  rec.number = INT64_MIN;
  rec.upper = INT64_MAX;
  rec.flag = true;
  rec.ratio = 0.1;
  ParseTime("2024-01-02T03:04:05.25Z", &rec.when);
  rec.counter = -3;
  // When text is empty, this list names "" twice. The map keeps only the first entry, {"",1}, so
  // the size check further down compares against rec.sizes.size() rather than a fixed 3.
  rec.sizes = {{text, 1}, {"", 0}, {"b", -2}};
  // The "gone" entry holds a null pointer, which must be written as null (checked below), as must
  // the null second list element.
  rec.table = {{text, std::make_shared<Inner>(Inner{text, 4})}, {"gone", nullptr}};
  rec.list.store(std::make_shared<const std::vector<std::shared_ptr<Inner>>>(
      std::vector<std::shared_ptr<Inner>>{std::make_shared<Inner>(Inner{text, 1}), nullptr}));
  rec.embedded = {text, 2};
  // Empty and absent members.
  Sample bare;
  bare.text = text;
  // An empty but present list, which is written as [] rather than the null of a list never stored.
  bare.list.store(std::make_shared<const std::vector<std::shared_ptr<Inner>>>());
  for (Style style : {Style::kCompact, Style::kIndented}) {
    SCOPED_TRACE(style == Style::kIndented ? "indented" : "compact");
    for (const Sample* written : {&rec, &bare}) {
      const std::string out = Encode(*written, style);
      const Json doc = LibraryParse(out);
      ASSERT_FALSE(doc.is_discarded()) << out;
      // The encoder's bytes must equal the library's dump of its own parse, escapes and layout
      // included, in both styles.
      EXPECT_EQ(out, Dump(doc, style));
      // Each table entry writes a key, even when its value is empty or null.
      ASSERT_EQ(doc.size(), FieldsOf<Sample>::Table().size());
    }
    const Json doc = LibraryParse(Encode(rec, style));
    ASSERT_FALSE(doc.is_discarded());
    if (GetParam().validUtf8) {
      EXPECT_EQ(doc["text"], text);
      EXPECT_EQ(doc["embedded"]["name"], text);
      EXPECT_EQ(doc["sizes"][text], 1);
    }
    EXPECT_EQ(doc["number"], INT64_MIN);
    EXPECT_EQ(doc["NUMBER"], INT64_MAX);
    // The .25 fraction is written with its trailing zeros dropped.
    EXPECT_EQ(doc["when"], "2024-01-02T03:04:05.25Z");
    EXPECT_EQ(doc["sizes"].size(), rec.sizes.size());
    EXPECT_TRUE(doc["table"]["gone"].is_null());
    EXPECT_TRUE(doc["list"][1].is_null());
  }
}

// The texts cover short escapes, other control bytes, valid multibyte text and five invalid byte
// forms. OtherControls is built with an explicit length and an appended '\0' so its embedded zero
// byte is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, WriterTest,
    ::testing::Values(WriterCase{"Empty", ""}, WriterCase{"Plain", "plain text"},
                      WriterCase{"QuoteAndBackslash", "a \"quote\" and a \\ back\\slash"},
                      WriterCase{"ShortEscapes", "\b\f\n\r\t"},
                      WriterCase{"OtherControls", std::string("\x01\x1f\x7f", 3) + '\0' + "end"},
                      WriterCase{"Utf8", "Ёлки-палки ü ✓ 🎧"},
                      WriterCase{"InvalidByte", "bad \xff byte", false},
                      WriterCase{"TruncatedSequence", "cut \xc3", false},
                      WriterCase{"Surrogate", "half \xed\xa0\x80 pair", false},
                      WriterCase{"Overlong", "long \xe0\x80\x80 slash", false},
                      WriterCase{"AboveUnicode", "big \xf4\x90\x80\x80", false}),
    [](const ::testing::TestParamInfo<WriterCase>& c) { return c.param.name; });

// A default Sample never stores its list or reference, so both are written as null, unlike the
// empty list of `bare` above.
TEST(EncodeTest, AbsentListAndReferenceAreNull) {
  Sample rec;
  const Json out = LibraryParse(Encode(rec, Style::kCompact));
  ASSERT_FALSE(out.is_discarded());
  EXPECT_TRUE(out["list"].is_null());
  EXPECT_TRUE(out["ref"].is_null());
}

TEST(TimeTest, FormatsAndParsesRfc3339) {
  struct Case {
    const char* in;
    // A null out marks an input ParseTime must refuse; any other out is the text FormatTime must
    // return for it.
    const char* out;  // nullptr: rejected
  };
  // Offsets are turned into UTC, so 00:30+01:00 on March 1 becomes 23:30 on February 28 of 2019.
  // The last five cases bound the accepted range: 2262-04-10 at its final nanosecond and
  // 1678-01-01 pass, while 2262-04-12 and 1677-09-21 are refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {"2019-03-01T12:00:00.5Z", "2019-03-01T12:00:00.5Z"},
      {"2019-03-01T12:00:00.000000001Z", "2019-03-01T12:00:00.000000001Z"},
      {"2019-03-01T00:30:00+01:00", "2019-02-28T23:30:00Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"2019-03-01T12:00:00", nullptr},
      {"2019-13-01T12:00:00Z", nullptr},
      {"2019-03-01T12:00:00Zjunk", nullptr},
      // Beyond what the clock holds: rejected rather than overflowing.
      {"9999-12-31T23:59:59Z", nullptr},
      {"2262-04-12T00:00:00Z", nullptr},
      {"1677-09-21T00:00:00Z", nullptr},
      {"2262-04-10T23:59:59.999999999Z", "2262-04-10T23:59:59.999999999Z"},
      {"1678-01-01T00:00:00Z", "1678-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    TimePoint t;
    bool ok = ParseTime(c.in, &t);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    // The formatted text is compared only after a successful parse.
    if (ok && c.out) {
      EXPECT_EQ(FormatTime(t), c.out) << c.in;
    }
  }
}

// ---- the records' own tables ----

TEST(RecordTablesTest, PlaylistKeysAreTheLiteralDottedOwnerKeyAndSavedChoices) {
  // "owner.name" is matched as one literal key, and the encoding adds Tracks and FolderName, which
  // the input did not carry.
  zornPlaylistDir pl;
  ASSERT_TRUE(DecodeInto(R"({"id":"42","name":"Mix","owner.name":"DJ","category":"own",
                             "playlist":"/api2/x?id=42","Count":20,"Download":true})",
                         pl)
                  .ok());
  EXPECT_EQ(
      Encode(pl, Style::kCompact),
      R"({"id":"42","name":"Mix","owner.name":"DJ","category":"own","playlist":"/api2/x?id=42",)"
      R"("Count":20,"Download":true,"Tracks":[],"FolderName":""})");
  // A nested owner object is not the dotted key.
  ASSERT_TRUE(DecodeInto(R"({"owner":{"name":"Other"}})", pl).ok());
  // Owner is read while the record's mutex is held.
  MutexLock lock(pl.mu);
  // Still "DJ", since a nested owner object does not match the dotted key.
  EXPECT_EQ(pl.Owner, "DJ");
}

// HeadSize survives a decode that keeps id "1" and drops to 0 when id becomes "2", while Filename
// stays.
TEST(RecordTablesTest, TrackWhoseIdChangesForgetsItsCachedSize) {
  zornFile track;
  ASSERT_TRUE(
      DecodeInto(R"({"id":"1","HeadSize":700,"Filename":"000. a - b (c).mp3"})", track).ok());
  EXPECT_EQ(track.HeadSize, 700);
  ASSERT_TRUE(DecodeInto(R"({"id":"1","title":"same"})", track).ok());
  EXPECT_EQ(track.HeadSize, 700);
  ASSERT_TRUE(DecodeInto(R"({"id":"2"})", track).ok());
  EXPECT_EQ(track.HeadSize, 0);
  EXPECT_EQ(track.Filename, "000. a - b (c).mp3");  // kept until the next run renames it
}

// A count given as text fails the decode, while keys in any case and an integer count decode.
TEST(RecordTablesTest, CommandWithTextCountFailsAndOthersDecode) {
  message m;
  EXPECT_FALSE(DecodeInto(R"({"download":"42","count":"20"})", m).ok());
  message ok;
  ASSERT_TRUE(DecodeInto(R"({"Download":"42","COUNT":20,"remove_all":"exit"})", ok).ok());
  EXPECT_EQ(ok.Download, "42");
  EXPECT_EQ(ok.Count, 20);
  EXPECT_EQ(ok.RemoveAll, "exit");
}

// The token given to the constructor is never written, and SizesCache, filled as t2 then t1, comes
// out ascending.
TEST(RecordTablesTest, RootKeysInOrderAndTokenNeverWritten) {
  zornRootDir root("secret-token-value");
  root.SizesCache["t2"] = 5;
  root.SizesCache["t1"] = 4;
  std::string text = Encode(root, Style::kCompact);
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  EXPECT_EQ(text, R"({"Playlists":{"status":"","message":"","playlists":null},)"
                  R"("SizesCache":{"t1":4,"t2":5},"played":{},"settings":null,)"
                  R"("names":"numbered","paused":false})");
}

}  // namespace
}  // namespace zorn::json
