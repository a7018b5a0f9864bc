/*
 * Drives the JSON record decoder from tables of texts and compares either the filled C++ variables
 * or the exact error text. Helper functions pair each key with a pointer, or a nested target,
 * inside a local object; Decode writes through those pairs, so the object has to outlive the call.
 * Some tests parse to a tree first, others hand the text straight to DecodeText or
 * DecodeTextValue, which is what lets a raw target keep the spelling of a number. Record tables
 * add the way back, from a struct to JSON, and are checked by a round trip.
 */
#include "platform/json_record.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

namespace platform::json {
namespace {

// The defaults of s, i, ob and li differ from an empty value on purpose: a null or unknown member
// has to leave them untouched, and a decoder that cleared them would be seen at once.
struct Rec {
  std::string s = "keep";
  std::string kind;
  std::int64_t i = 7;
  std::uint64_t u = 0;
  bool b = false;
  double d = 0;
  std::optional<std::string> os;
  std::optional<std::int64_t> oi;
  std::optional<bool> ob = true;
  std::vector<std::string> ls;
  std::vector<std::int64_t> li = {9};
  OrderedJson raw;
  std::vector<OrderedJson> lr;

  // Compares every member, so a case also fails when the decoder writes to a field the text never
  // mentioned.
  bool operator==(const Rec&) const = default;
};

// The bindings hold pointers into r and are valid only while r lives at the same address. The
// order of the entries counts too: under the default report setting the failure of the earliest
// binding is returned, and a case in Mismatches relies on "s" standing before "i".
Bindings RecFields(Rec& r) {
  return {{"s", &r.s},   {"kind", &r.kind}, {"i", &r.i},   {"u", &r.u},   {"b", &r.b},
          {"d", &r.d},   {"os", &r.os},     {"oi", &r.oi}, {"ob", &r.ob}, {"ls", &r.ls},
          {"li", &r.li}, {"raw", &r.raw},   {"lr", &r.lr}};
}

// One row of a table. An expected record is described as changes to a default Rec, so want names
// just the fields the text should alter, and an empty want means that nothing changes.
struct DecodeCase {
  const char* name;
  const char* text;
  std::function<void(Options&)> options;  // none: the defaults
  const char* error;                      // "" when the decode succeeds
  std::function<void(Rec&)> want;         // the record after a good decode
};

void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The ordered parse keeps members as written, which the cases on repeated keys and on the
    // first failing member depend on. An ASSERT that fails here returns from the helper, so the
    // remaining rows of that table are not run.
    auto doc = ParseOrdered(c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    Options o;
    // Calling an empty std::function throws std::bad_function_call, hence the test before the
    // call, here and for want below.
    if (c.options) c.options(o);
    Rec got;
    auto r = Decode(*doc, RecFields(got), o);
    if (*c.error != '\0') {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
      // After an expected failure the record is not compared, so these tables promise nothing
      // about fields written before the error.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    Rec want;
    if (c.want) c.want(want);
    EXPECT_TRUE(got == want);
  }
}

TEST(JsonRecord, ValuesAndKeys) {
  RunDecodeCases({
      {"every kind", R"({"s":"x","i":-3,"u":18446744073709551615,"b":true,"d":2,"os":"","oi":0,"ob":false,
                         "ls":["a",null],"li":[1,null,3],"raw":{"k":[1]},"lr":[1,"a",null]})",
       {}, "",
       [](Rec& r) {
         r.s = "x";
         r.i = -3;
         // This is 2^64 - 1, which no int64 or double can hold exactly; it arrives intact only if
         // the decoder keeps unsigned integers apart.
         r.u = 18446744073709551615u;
         r.b = true;
         // The text holds the integer 2, not 2.0: a double target takes both forms, while an int64
         // target refuses 1.0 (see Mismatches).
         r.d = 2;
         // An empty string, a zero and a false each fill their optional; they must not be mistaken
         // for an absent value.
         r.os = "";
         r.oi = 0;
         r.ob = false;
         // A null inside a list is not skipped. It becomes an element with the empty value of its
         // type, "" here and 0 in li, so positions are kept. The default {9} of li is replaced,
         // not extended.
         r.ls = {"a", ""};
         r.li = {1, 0, 3};
         r.raw = OrderedJson::parse(R"({"k":[1]})");
         // Raw elements keep their JSON kind, so the null stays a null here instead of turning
         // into an empty value.
         r.lr = {1, "a", nullptr};
       }},
      {"keys fold and a later key wins", R"({"S":"a","s":"b","I":1})", {}, "",
       [](Rec& r) {
         // "S" and "s" both match the binding "s". They are applied in the order of the text,
         // first "a" and then "b", so the last one stays.
         r.s = "b";
         r.i = 1;
       }},
      {"null leaves a field as it was", R"({"s":null,"li":null,"ob":null})", {}, "", {}},
      {"unknown keys are ignored", R"({"zz":1,"s":"x"})", {}, "", [](Rec& r) { r.s = "x"; }},
      {"kelvin sign folds to k", "{\"\xE2\x84\xAAind\":\"x\"}", {}, "", [](Rec& r) { r.kind = "x"; }},
      {"long s folds to s", "{\"\xC5\xBF\":\"x\"}", {}, "", [](Rec& r) { r.s = "x"; }},
      {"ascii fold leaves the kelvin sign alone", "{\"\xE2\x84\xAAind\":\"x\"}",
       [](Options& o) { o.fold = Fold::kASCII; }, "", {}},
      {"int64 bounds", R"({"i":-9223372036854775808,"oi":9223372036854775807})", {}, "",
       [](Rec& r) {
         // Both ends of the range must be accepted. One step further, 9223372036854775808, is
         // refused in the Mismatches table.
         r.i = INT64_MIN;
         r.oi = INT64_MAX;
       }},
      {"a null document is nothing", "null", {}, "", {}},
  });
}

TEST(JsonRecord, Mismatches) {
  // An error names the JSON kind found, the key and the type wanted. A wrong container gives the
  // type of the list, a wrong element the type of the element: "ls":"a" says "list of string", but
  // [1,"x"] for li says "int64". With two bad members, as in {"i":"x","s":1}, the default answers
  // for "s", the earlier binding, and kFirstMember for "i", the earlier member.
  RunDecodeCases({
      {"int64 too large", R"({"i":9223372036854775808})", {}, R"(json: cannot decode number into "i" of type int64)", {}},
      {"int64 with a fraction", R"({"i":1.0})", {}, R"(json: cannot decode number into "i" of type int64)", {}},
      {"uint64 negative", R"({"u":-1})", {}, R"(json: cannot decode number into "u" of type uint64)", {}},
      {"string for int", R"({"oi":"1"})", {}, R"(json: cannot decode string into "oi" of type int64)", {}},
      {"number for bool", R"({"b":1})", {}, R"(json: cannot decode number into "b" of type bool)", {}},
      {"bool for float", R"({"d":true})", {}, R"(json: cannot decode bool into "d" of type float64)", {}},
      {"object for string", R"({"s":{}})", {}, R"(json: cannot decode object into "s" of type string)", {}},
      {"scalar for a list", R"({"ls":"a"})", {}, R"(json: cannot decode string into "ls" of type list of string)", {}},
      {"scalar for a raw list", R"({"lr":{}})", {}, R"(json: cannot decode object into "lr" of type list)", {}},
      {"a bad element names the element", R"({"li":[1,"x"]})", {},
       R"(json: cannot decode string into "li" of type int64)", {}},
      {"an array is no record", "[1]", {}, "json: cannot decode array into a record", {}},
      {"null document refused", "null", [](Options& o) { o.null_document = false; },
       "json: cannot decode null into a record", {}},
      {"the earliest binding's failure is reported", R"({"i":"x","s":1})", {},
       R"(json: cannot decode number into "s" of type string)", {}},
      {"or the first member's", R"({"i":"x","s":1})", [](Options& o) { o.report = Report::kFirstMember; },
       R"(json: cannot decode string into "i" of type int64)", {}},
      {"one field's first failing member", R"({"i":"x","I":true})", {},
       R"(json: cannot decode string into "i" of type int64)", {}},
  });
}

TEST(JsonRecord, Options) {
  // Replaces the built-in texts with templates. The words in braces are filled in for each error,
  // so {"b":false,"i":true} gives kind "boolean", key "i" and type "int64".
  auto settingsTexts = [](Options& o) {
    o.unknown = Unknown::kRefuse;
    o.report = Report::kFirstMember;
    // Stands in for "a record" when the document itself has the wrong kind: the text "x" then
    // gives "cannot unmarshal string into Things".
    o.what = "Things";
    o.mismatch = "json: cannot unmarshal {kind} into Go struct field Things.{key} of type {type}";
    o.not_object = "json: cannot unmarshal {kind} into {what}";
    o.unknown_field = "json: unknown field \"{key}\"";
    // Entry 1 is the word used for a JSON bool, as the case with "i":true shows; the other kinds
    // keep their words, such as "string".
    o.kinds[1] = "boolean";
  };
  // Member names are escaped when put into the unknown-field text, so a"b appears as a\"b. A name
  // in braces that is not known, and a lone opening brace, are copied as they stand: "{key} {nope}
  // {" becomes "i {nope} {".
  RunDecodeCases({
      {"unknown refused, key quoted", R"({"s":"x","a\"b":1})", [](Options& o) { o.unknown = Unknown::kRefuse; },
       R"(json: unknown field "a\"b")", {}},
      {"unknown refused before a later mismatch", R"({"zz":1,"i":"x"})",
       [](Options& o) { o.unknown = Unknown::kRefuse; }, R"(json: unknown field "zz")", {}},
      {"caller texts", R"({"b":false,"i":true})", settingsTexts,
       "json: cannot unmarshal boolean into Go struct field Things.i of type int64", {}},
      {"caller unknown text", R"({"Zz":1})", settingsTexts, R"(json: unknown field "Zz")", {}},
      {"caller not-object text", R"("x")", settingsTexts, "json: cannot unmarshal string into Things", {}},
      {"unknown placeholders kept", R"({"i":"x"})", [](Options& o) { o.mismatch = "{key} {nope} {"; },
       "i {nope} {", {}},
  });
}

TEST(JsonRecord, BindingOverrides) {
  // Both start with a value so that the two null rules can be told apart: one must keep the 5, the
  // other must clear the true.
  std::optional<std::int64_t> n = 5;
  std::optional<bool> flag = true;
  // After key and target come the type text, the null rule and a mismatch text for this binding
  // alone. The type text also fills {type} in that message, giving "json: n is not an integer".
  const Bindings fields = {
      {"n", &n, "an integer", Null::kKeep, "json: {key} is not {type}"},
      {"flag", &flag, {}, Null::kReset},
  };
  // The parse result is dereferenced unchecked, so each text passed in has to be valid JSON. The
  // runs share n and flag, and the values checked at the end are what is left after both.
  auto run = [&](const char* text) { return Decode(*Parse(text), fields); };
  auto r = run(R"({"n":"x"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "json: n is not an integer");
  ASSERT_TRUE(run(R"({"n":null,"flag":null})").has_value());
  // Still 5 after a refused string and a null: neither the failed decode nor kKeep touched it.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(flag, std::nullopt);
}

struct Point {
  double X = 0;
  double Y = 0;
};
struct Shape {
  std::string name;
  Point centre;
  std::optional<Point> mark;
  std::vector<Point> corners;
  std::int64_t whole = 0;
};
// Passed by name to ObjectOf, OptionalOf and ListOf, which use it to bind the point they are
// filling. The keys are lower case although the members are not; the binding's key decides, not
// the C++ name.
Bindings PointFields(Point& p) { return {{"x", &p.X}, {"y", &p.Y}}; }
// The result points into s and the custom target captures s by reference, so s must neither move
// nor end before the decode does.
Bindings ShapeFields(Shape& s) {
  return {
      {"name", &s.name},
      {"centre", ObjectOf(s.centre, PointFields, "field centre")},
      {"mark", OptionalOf(s.mark, PointFields, "a point"), {}, Null::kReset},
      {"corners", ListOf(s.corners, PointFields, "a point"), "[]Point"},
      // Whole numbers, also when written with a zero fraction.
      {"whole", Custom{[&s](const Scalar& v) -> Result<bool> {
                  // Returning false reports the usual wrong-kind error with the type text "whole
                  // number"; returning Fail replaces that error with the text given. Returning
                  // true accepts the value.
                  if (v.kind != Kind::kNumber) return false;
                  if (v.int64) {
                    s.whole = *v.int64;
                    return true;
                  }
                  // Integers that fit int64 have already returned, so -4 is accepted and only a
                  // negative such as -1.5 gets here. The check must precede the final return, or
                  // -1.5 would be reported as a plain mismatch.
                  if (v.number < 0) return Fail("whole: negative");
                  // A whole value survives the trip through int64: 4.0 becomes 4 and then 4.0
                  // again, so whole is 4. With 1.5 the trip gives 1.0, the comparison fails and
                  // the value is refused.
                  if (v.fraction && v.number == static_cast<double>(static_cast<std::int64_t>(v.number))) {
                    s.whole = static_cast<std::int64_t>(v.number);
                    return true;
                  }
                  return false;
                }},
       "whole number"},
  };
}

TEST(JsonRecord, NestedAndCustom) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"good", R"({"name":"t","centre":{"x":1},"Centre":{"y":2},"mark":{"x":3},"corners":[{"x":1},null],"whole":4.0})",
       ""},
      {"unknown key inside", R"({"corners":[{"z":1}]})", R"(json: unknown field "z")"},
      {"element not an object", R"({"corners":[5]})", "json: cannot decode number into a point"},
      {"list not a list", R"({"corners":{}})", R"(json: cannot decode object into "corners" of type []Point)"},
      {"object not an object", R"({"centre":[]})", "json: cannot decode array into field centre"},
      {"mismatch inside", R"({"mark":{"y":"1"}})", R"(json: cannot decode string into "y" of type float64)"},
      {"custom refuses", R"({"whole":1.5})", R"(json: cannot decode number into "whole" of type whole number)"},
      {"custom fails", R"({"whole":-1.5})", "whole: negative"},
  };
  // Given once at the top, these options also rule the records inside: the unknown "z" within an
  // element of corners is refused although Shape itself has no such member in that text.
  const Options strict{.unknown = Unknown::kRefuse, .report = Report::kFirstMember};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shape s;
    auto r = Decode(*Parse(c.text), ShapeFields(s), strict);
    if (*c.error != '\0') {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(s.name, "t");
    EXPECT_EQ(s.centre.X, 1);  // a later member fills the same object
    EXPECT_EQ(s.centre.Y, 2);
    ASSERT_TRUE(s.mark.has_value());
    EXPECT_EQ(s.mark->X, 3);
    // The null element counts. It produces a default Point, which is why corners[1].X is 0 below.
    ASSERT_EQ(s.corners.size(), 2u);
    EXPECT_EQ(s.corners[0].X, 1);
    EXPECT_EQ(s.corners[1].X, 0);
    EXPECT_EQ(s.whole, 4);
  }

  Shape s;
  // This text depends on the order of its members, so it is parsed in order. "mark" is filled and
  // then emptied by "MARK":null under kReset; "corners" gets one point and then "Corners" puts two
  // in its place, where appending would give three.
  ASSERT_TRUE(Decode(*ParseOrdered(R"({"mark":{"x":1},"corners":[{}],"Corners":[{},{}],"MARK":null})"), ShapeFields(s)));
  EXPECT_FALSE(s.mark.has_value());
  EXPECT_EQ(s.corners.size(), 2u);  // a later list replaces the earlier one
}

// Maps, lists of lists and lists of records, and the wider scalar kinds.
struct Collections {
  std::map<std::string, std::uint64_t> ids;
  std::map<std::string, std::map<std::string, std::int64_t>> nested;
  std::map<std::string, Point> points;
  std::map<std::string, std::vector<std::uint64_t>> lists;  // null lists left out
  std::vector<std::vector<double>> rows;
  std::vector<Point> path;  // a null point refused
  // The storage is fixed, so this member is bound through a hand-built Each that says where each
  // element goes and when to stop.
  std::array<double, 2> pair{};
  std::optional<std::uint64_t> ou;
  std::optional<double> od;
  std::vector<std::uint64_t> lu;
  std::vector<double> ld;
};
// Nested containers are put together from small functions: each receives a reference to one new
// element and returns the target that fills it, which may be another map, list or record. NullItem
// decides about a null element: by default it becomes an empty value, kSkip leaves it out, and
// kRefuse makes it an error.
Bindings CollectionFields(Collections& c) {
  return {
      {"ids", MapOf(c.ids)},
      {"nested", MapOf(c.nested, [](auto& inner) { return MapOf(inner, NullItem::kRefuse); })},
      {"points", MapOf(c.points, [](Point& p) { return ObjectOf(p, PointFields, "a point"); })},
      {"lists", MapOf(c.lists, [](auto& l) { return &l; }, NullItem::kSkip)},
      {"rows", EachOf(c.rows, [](auto& row) { return EachOf(row, [](double& d) { return &d; }); })},
      {"path", EachOf(c.path, [](Point& p) { return ObjectOf(p, PointFields, "a point"); }, NullItem::kRefuse)},
      // Only the first two numbers count; the rest are not read.
      {"pair", std::make_shared<const Each>(Each{Each::Shape::kList,
                                                 [&c](std::string_view, std::size_t i) -> std::optional<Target> {
                                                   // No target means the reading of this list ends. For
                                                   // [1,2,"not read"] index 2 returns nothing, so the
                                                   // string is never compared with a number and causes
                                                   // no error.
                                                   if (i >= c.pair.size()) return std::nullopt;
                                                   return Target(&c.pair[i]);
                                                 },
                                                 {}, NullItem::kZero, "json: a pair holds a non-number"})},
      {"ou", &c.ou},
      {"od", &c.od},
      {"lu", &c.lu},
      {"ld", &c.ld},
  };
}

TEST(JsonRecord, MapsListsAndWideNumbers) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // "" when the decode succeeds
    std::function<void(const Collections&)> check;
  };
  // Rows with an expected error leave check empty; a row that should succeed must supply one,
  // because the loop below calls it without testing.
  const Case cases[] = {
      {"every kind",
       R"({"ids":{"a":1,"b":18446744073709551615,"z":null},"nested":{"k":{"x":-1},"e":null},
           "points":{"p":{"x":1.5}},"lists":{"l":[1,2],"n":null},"rows":[[1,2.5],[],null,[null]],
           "path":[{"y":2}],"pair":[1,2,"not read"],"ou":0,"od":3,"lu":[7,null],"ld":[1,0.5]})",
       "",
       [](const Collections& c) {
         // "z" was null and is present with 0, so a null map value does not drop its key.
         EXPECT_EQ(c.ids, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", UINT64_MAX}, {"z", 0}}));
         EXPECT_EQ(c.nested.at("k"), (std::map<std::string, std::int64_t>{{"x", -1}}));
         EXPECT_TRUE(c.nested.at("e").empty()) << "a null map element is made empty";
         EXPECT_EQ(c.points.at("p").X, 1.5);
         // The map of lists uses kSkip: "n" was null and leaves no key behind, unlike "z" in ids.
         EXPECT_EQ(c.lists, (std::map<std::string, std::vector<std::uint64_t>>{{"l", {1, 2}}}));
         // A null row becomes an empty row, and a null inside a row becomes 0, so the four rows
         // stay four.
         EXPECT_EQ(c.rows, (std::vector<std::vector<double>>{{1, 2.5}, {}, {}, {0}}));
         ASSERT_EQ(c.path.size(), 1u);
         EXPECT_EQ(c.path[0].Y, 2);
         EXPECT_EQ(c.pair, (std::array<double, 2>{1, 2}));
         EXPECT_EQ(c.ou, 0u);
         EXPECT_EQ(c.od, 3.0) << "a float takes an integer";
         EXPECT_EQ(c.lu, (std::vector<std::uint64_t>{7, 0}));
         EXPECT_EQ(c.ld, (std::vector<double>{1, 0.5}));
       }},
      {"a map merges and a later member wins", R"({"IDS":{"a":1,"b":2},"ids":{"a":3}})", "",
       [](const Collections& c) {
         // Both members write to one map: a=1 and b=2, then a=3. The surviving b shows that a
         // repeated map is merged, whereas a repeated list is replaced.
         EXPECT_EQ(c.ids, (std::map<std::string, std::uint64_t>{{"a", 3}, {"b", 2}}));
       }},
      {"a float takes the largest integers", R"({"od":18446744073709551615,"ld":[-9223372036854775808]})", "",
       [](const Collections& c) {
         // A double cannot hold 2^64 - 1, and the nearest one is 2^64. The literal here rounds the
         // same way, so the comparison is exact.
         EXPECT_EQ(c.od, 18446744073709551615.0);
         EXPECT_EQ(c.ld, (std::vector<double>{-9223372036854775808.0}));
       }},
      // uint64's range: below zero, past 2^64 (read as a float) and fractions.
      {"uint64 below zero", R"({"ou":-1})", R"(json: cannot decode number into "ou" of type uint64)", {}},
      {"uint64 past its range", R"({"ou":18446744073709551616})",
       R"(json: cannot decode number into "ou" of type uint64)", {}},
      {"uint64 with a fraction", R"({"lu":[1,2.5]})", R"(json: cannot decode number into "lu" of type uint64)", {}},
      {"uint64 list not a list", R"({"lu":{}})", R"(json: cannot decode object into "lu" of type list of uint64)", {}},
      {"float from text", R"({"od":"1"})", R"(json: cannot decode string into "od" of type float64)", {}},
      {"float list not a list", R"({"ld":1})", R"(json: cannot decode number into "ld" of type list of float64)", {}},
      // Maps.
      {"map not an object", R"({"ids":[1]})", R"(json: cannot decode array into "ids" of type map)", {}},
      {"map with a wrong-kind value", R"({"ids":{"a":1,"b":"x"}})",
       R"(json: cannot decode string into "ids" of type uint64)", {}},
      {"map value past its range", R"({"ids":{"a":-5}})", R"(json: cannot decode number into "ids" of type uint64)",
       {}},
      {"inner map not an object", R"({"nested":{"k":3}})", R"(json: cannot decode number into "nested" of type map)",
       {}},
      {"inner map with a wrong-kind value", R"({"nested":{"k":{"x":true}}})",
       R"(json: cannot decode bool into "nested" of type int64)", {}},
      {"inner map refuses null", R"({"nested":{"k":{"x":null}}})",
       R"(json: cannot decode null into "nested" of type int64)", {}},
      {"map of records, not an object", R"({"points":{"p":2}})", "json: cannot decode number into a point", {}},
      {"map of records, a bad member", R"({"points":{"p":{"x":"1"}}})",
       R"(json: cannot decode string into "x" of type float64)", {}},
      {"map of lists, a bad element", R"({"lists":{"l":[true]}})",
       R"(json: cannot decode bool into "lists" of type uint64)", {}},
      // Nested lists.
      {"a row not a list", R"({"rows":[[1],"x"]})", R"(json: cannot decode string into "rows" of type list)", {}},
      {"a bad number in a row", R"({"rows":[[1],[2,"x"]]})",
       R"(json: cannot decode string into "rows" of type float64)", {}},
      {"list of records refuses null", R"({"path":[{},null]})", "json: cannot decode null into a point", {}},
      {"list of records, not an object", R"({"path":[[]]})", "json: cannot decode array into a point", {}},
      {"an element's own text", R"({"pair":[1,"x"]})", "json: a pair holds a non-number", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collections got;
    auto r = Decode(*Parse(c.text), CollectionFields(got));
    if (*c.error != '\0') {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    c.check(got);
  }
}

TEST(JsonRecord, WholeDocumentsNullsAndMemberNames) {
  // A document that is a list of records.
  std::vector<Point> points;
  // With DecodeValue the binding stands for the document as a whole. Its key is not looked up
  // anywhere; it only names the target in error texts, as the "points" of the last check shows.
  const Binding list{"points", EachOf(points, [](Point& p) { return ObjectOf(p, PointFields, "a point"); },
                                      NullItem::kRefuse)};
  ASSERT_TRUE(DecodeValue(*Parse(R"([{"x":1},{"y":2}])"), list).has_value());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].Y, 2);
  // kRefuse concerns the elements of the list. A null in place of the list falls under the
  // binding's own null rule, which by default keeps the target.
  EXPECT_TRUE(DecodeValue(*Parse("null"), list).has_value());
  EXPECT_EQ(points.size(), 2u) << "a null document keeps the target";
  auto bad = DecodeValue(*ParseOrdered(R"({"x":1})"), list);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), R"(json: cannot decode object into "points" of type list)");

  // Null refused as a wrong kind; the member's own spelling; exact keys.
  std::string name = "kept";
  std::int64_t n = 0;
  // {member} gives the key as the document spells it, where {key} gives the binding's spelling:
  // for "NAME" the error says NAME, not name.
  const Bindings fields = {
      {"name", &name, {}, Null::kRefuse, "{member} is not a text"},
      {"n", &n},
  };
  struct Case {
    const char* text;
    Fold fold;
    const char* error;
    const char* name;
  };
  // In the kExact row with "Name" and "N" neither key matches, so both are unknown and ignored,
  // and the string meant for the integer n raises no error.
  const Case cases[] = {
      {R"({"NAME":null})", Fold::kASCII, "NAME is not a text", "kept"},
      {R"({"Name":1})", Fold::kSimple, "Name is not a text", "kept"},
      {R"({"Name":"x","N":"y"})", Fold::kExact, "", "kept"},
      {R"({"name":"x"})", Fold::kExact, "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The variable is shared by the rows, so it is set back before each; otherwise a value left by
    // one row could pass for the result of the next.
    name = "kept";
    auto r = Decode(*Parse(c.text), fields, {.fold = c.fold});
    EXPECT_EQ(r.has_value() ? "" : r.error().Text(), c.error);
    EXPECT_EQ(name, c.name);
  }
  EXPECT_TRUE(KeyMatches("a", "a", Fold::kExact));
  EXPECT_FALSE(KeyMatches("a", "A", Fold::kExact));

  // A record checked once read whole: here a member it must have.
  std::vector<std::optional<std::int64_t>> required;
  // Called once for each element of the list. It makes room for the result, returns a record
  // target bound to it, and adds a function that runs once the record has been read.
  auto entry = [&required](std::string_view, std::size_t) -> std::optional<Target> {
    // The reference is good until the next emplace_back, which may move the elements. An entry
    // therefore has to be read and checked before the following one is asked for.
    auto& got = required.emplace_back();
    return Nested{Nested::Shape::kOne, "an entry", [&got] { return Bindings{{"n", &got}}; }, {}, {},
                  [&got]() -> Result<void> {
                    // The optional is still empty if no member matched "n". A zero would not do as
                    // the sign, since "n":0 is a valid entry.
                    if (!got) return Fail("an entry without n");
                    return {};
                  }};
  };
  const Binding entries{"entries", std::make_shared<const Each>(Each{Each::Shape::kList, entry, {}})};
  struct DoneCase {
    const char* text;
    const char* error;
  };
  // In the second row the missing n of entry two is reported, not the bad n of entry three, so the
  // check runs as soon as its own record ends. In the third row the mismatch is reported, not the
  // missing value, although nothing was stored.
  const DoneCase doneCases[] = {
      {R"([{"n":1},{"N":2}])", ""},
      {R"([{"n":1},{"m":2},{"n":"x"}])", "an entry without n"},
      {R"([{"n":1},{"n":"x"}])", R"(json: cannot decode string into "n" of type int64)"},
      {R"([{"n":1},3])", "json: cannot decode number into an entry"},
  };
  for (const DoneCase& c : doneCases) {
    SCOPED_TRACE(c.text);
    required.clear();
    auto r = DecodeValue(*Parse(c.text), entries);
    EXPECT_EQ(r.has_value() ? "" : r.error().Text(), c.error);
  }

  // A custom target sees the value's own text.
  std::string seen;
  const Bindings raw = {{"v", Custom{[&seen](const Scalar& s) -> Result<bool> {
                           seen = Dump(s);
                           return true;
                         }}}};
  ASSERT_TRUE(Decode(*ParseOrdered(R"({"v":[1,"a<"]})"), raw).has_value());
  EXPECT_EQ(seen, R"([1,"a<"])");
  ASSERT_TRUE(Decode(*Parse(R"({"v":2.5})"), raw).has_value());
  EXPECT_EQ(seen, "2.5");
}

struct Account {
  std::string id;
  std::int64_t seconds = 0;
  bool on = false;
  OrderedJson token;
  std::vector<std::string> tags;
  std::vector<std::int64_t> zones;
  std::vector<OrderedJson> items;
  std::uint64_t serial = 0;
  double rate = 0;
};
// One table serves both directions. Its order is the order in which keys are written, whatever
// order they were read in. Opt::kYes leaves a key out when its value is empty; without it the key
// is written anyway, so an empty tags appears as null.
constexpr Field<Account> kAccountFields[] = {
    {"id", &Account::id},
    {"seconds", &Account::seconds, Opt::kYes},
    {"on", &Account::on, Opt::kYes},
    {"token", &Account::token, Opt::kYes},
    {"tags", &Account::tags},
    {"zones", &Account::zones, Opt::kYes},
    {"items", &Account::items, Opt::kYes},
    {"serial", &Account::serial, Opt::kYes},
    {"rate", &Account::rate, Opt::kYes},
};

TEST(JsonRecord, RecordTables) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;  // after reading text
  };
  // In the first row 0, false, {} and [] all count as empty and vanish, while "ID" is matched by
  // folding and written back with the table's spelling.
  const Case cases[] = {
      {"empty optional keys left out", R"({"ID":"a","seconds":0,"on":false,"token":{},"zones":[]})",
       R"({"id":"a","tags":null})"},
      {"table order", R"({"zones":[2],"items":[{}],"tags":["x"],"on":true,"seconds":5,"token":"t","id":"b"})",
       R"({"id":"b","seconds":5,"on":true,"token":"t","tags":["x"],"zones":[2],"items":[{}]})"},
      {"wide numbers", R"({"id":"c","serial":18446744073709551615,"rate":0.25})",
       R"({"id":"c","tags":null,"serial":18446744073709551615,"rate":0.25})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = DecodeRecord(*ParseOrdered(c.text), kAccountFields);
    ASSERT_TRUE(rec.has_value()) << rec.error().Text();
    const OrderedJson out = EncodeRecord(*rec, kAccountFields);
    EXPECT_EQ(Marshal(out), c.written);
    // The written form must read back to the same record. "tags":null leaves the list empty, so
    // the second writing yields null again and the text is stable.
    auto again = DecodeRecord(out, kAccountFields);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Marshal(EncodeRecord(*again, kAccountFields)), c.written);
  }
  auto bad = DecodeRecord(*ParseOrdered(R"({"zones":[1,true]})"), kAccountFields);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), R"(json: cannot decode bool into "zones" of type int64)");
}

TEST(JsonRecord, KeyMatches) {
  struct Case {
    const char* key;
    const char* member;
    bool ascii;
    bool simple;
  };
  // The row with 0x7F guards against folding by setting one bit: '_' is 0x5F, and 0x5F | 0x20 is
  // 0x7F, so such a fold would call the two equal. Its literal is split because a 'b' straight
  // after \x7F would be read as a further hex digit. A lone 0xC5 is half of the long s and must
  // not match.
  const Case cases[] = {
      {"name", "name", true, true},
      {"name", "NAME", true, true},
      {"name", "nam", false, false},
      {"name", "names", false, false},
      {"kind", "\xE2\x84\xAAIND", false, true},
      {"s", "\xC5\xBF", false, true},
      {"s", "\xC5", false, false},
      {"a_b", "A_B", true, true},
      {"a_b", "a\x7F" "b", false, false},
      {"\xC3\xA9", "\xC3\x89", false, false},  // only ASCII letters and the two fold
      {"", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.member);
    // Each pair is judged under both rules, since the Kelvin sign and the long s are where they
    // differ.
    EXPECT_EQ(KeyMatches(c.key, c.member, Fold::kASCII), c.ascii);
    EXPECT_EQ(KeyMatches(c.key, c.member, Fold::kSimple), c.simple);
  }
}

// A raw value keeps the text that was sent, so a number is not rewritten by
// a round trip through double ("1.50" is not "1.5", a 30-digit number is not
// rounded), and a nested value keeps its spacing and escapes.
TEST(JsonRecord, RawTextKeepsTheValueAsSent) {
  struct Case {
    const char* name;
    const char* doc;
    const char* want;  // the text of member "v"
  };
  // White space around a value is dropped and white space inside it is kept. In the nested row a
  // "}" stands within a string, so finding the end of a value by counting brackets alone would cut
  // it short.
  const Case cases[] = {
      {"trailing zero", R"({"v": 1.50})", "1.50"},
      {"exponent", R"({"v":1E+2 })", "1E+2"},
      {"negative zero", R"({"v": -0.0})", "-0.0"},
      {"wider than any integer", R"({"v": 123456789012345678901234567890})", "123456789012345678901234567890"},
      {"more digits than a double", R"({"v": 0.1000000000000000055511151231257827})",
       "0.1000000000000000055511151231257827"},
      {"string with escapes", R"({"v": "caf\u00e9 \"x\""})", R"("caf\u00e9 \"x\"")"},
      {"null is text too", R"({"v": null})", "null"},
      {"nested", "{\"v\":\t{\"a\": [1.0, 2 ,{\"b\":\"}\"}], \"c\" : {}}\n}", R"({"a": [1.0, 2 ,{"b":"}"}], "c" : {}})"},
      {"empty containers", R"({"v": [ ]})", "[ ]"},
      {"a later member wins", R"({"v": 1, "v": 2.50})", "2.50"},
      {"key folded", R"({"V": true})", "true"},
      {"escaped key", R"({"\u0076": false})", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A start value that is no JSON text makes a member that was not matched show up as "unset".
    std::string v = "unset";
    ASSERT_TRUE(DecodeText(c.doc, {{"v", RawText{&v}}})) << c.doc;
    EXPECT_EQ(v, c.want);
  }

  // The parser ends the input at a NUL byte; the raw text ends there too.
  std::string cut;
  // The length is given because a string_view made from the bare literal would stop at the NUL
  // itself and test nothing. The four bytes are '2', NUL, '2' and a backquote; just the first is
  // read.
  ASSERT_TRUE(DecodeTextValue(std::string_view("2\0\x32`", 4), {"v", RawText{&cut}}));
  EXPECT_EQ(cut, "2");

  // From a parsed document the text is the writer's: the parse lost the rest.
  std::string parsed;
  // The tree stores 1.50 as the double 1.5, and the spelling is gone before Decode runs. A caller
  // that needs the original text has to use DecodeText.
  ASSERT_TRUE(Decode(Json::parse(R"({"v": 1.50})"), {{"v", RawText{&parsed}}}));
  EXPECT_EQ(parsed, "1.5");
}

TEST(JsonRecord, RawTextMapsListsAndErrors) {
  // A map of raw values: members in the text's order, repeated members of
  // the map merged, a null (with kReset) emptying what came before.
  struct MapCase {
    const char* name;
    const char* doc;
    std::map<std::string, std::string> want;
    bool ok;
  };
  // In the row where null empties, the map goes from a=1 to nothing and then to b=2; without the
  // reset a would still be there. The merged row matches "M" to "m" through the ASCII fold passed
  // below.
  const MapCase maps[] = {
      {"each member's text", R"({"m": {"a": 1.50, "b": "x", "c": [1, 2.0], "d": null}})",
       {{"a", "1.50"}, {"b", "\"x\""}, {"c", "[1, 2.0]"}, {"d", "null"}}, true},
      {"a later member of one name wins", R"({"m": {"a": 1, "a": 1.0}})", {{"a", "1.0"}}, true},
      {"repeated maps merge", R"({"m": {"a": 1, "b": 2}, "M": {"b": 3.0}})", {{"a", "1"}, {"b", "3.0"}}, true},
      {"null empties, later members count", R"({"m": {"a": 1}, "m": null, "m": {"b": 2}})", {{"b", "2"}}, true},
      {"no map member", R"({"other": {"a": 1}})", {}, true},
      {"null document", "null", {}, true},
      {"map of another kind", R"({"m": [1]})", {}, false},
      {"document of another kind", "[]", {}, false},
      {"not JSON", R"({"m": {"a": 1.})", {}, false},
      {"text after the document", R"({"m": {}} x)", {}, false},
  };
  for (const MapCase& c : maps) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> got;
    // The function turns each new map value into a raw target, so the map receives the text of
    // every member, quotes included for a string.
    const Binding b{"m", MapOf(got, [](std::string& v) { return Target(RawText{&v}); }), {}, Null::kReset};
    auto r = DecodeText(c.doc, {b}, {.fold = Fold::kASCII});
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }

  // The error texts are the parser's and the decoder's usual ones.
  std::string v;
  auto bad = DecodeText(R"({"v": 1.})", {{"v", RawText{&v}}});
  ASSERT_FALSE(bad);
  // The expected text is taken from Parse on the same input, so the check holds the two readers
  // together without fixing the wording here.
  EXPECT_EQ(bad.error().Text(), Parse(R"({"v": 1.})").error().Text());
  std::map<std::string, std::string> m;
  auto wrong = DecodeText(R"({"m": 5})", {{"m", MapOf(m, [](std::string& x) { return Target(RawText{&x}); })}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "json: cannot decode number into \"m\" of type map");
  auto notObject = DecodeText("\"x\"", {{"v", RawText{&v}}});
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().Text(), "json: cannot decode string into a record");

  // A whole document that is a list: each element's text, and each member
  // of an element in the text's order with its repeats.
  std::vector<std::vector<std::pair<std::string, std::string>>> held;
  const Binding list{"rows", EachOf(held, [](std::vector<std::pair<std::string, std::string>>& row) {
                       // Collects pairs instead of a map: a map would sort the names and keep one
                       // "b", while here b, a, b must come out in that order with both values.
                       return MembersOf(row, [](std::string& v) { return Target(RawText{&v}); });
                     })};
  ASSERT_TRUE(DecodeTextValue(R"( [{"b": 2.0, "a": 1, "b": "x"}, null, {}] )", list));
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0], (std::vector<std::pair<std::string, std::string>>{{"b", "2.0"}, {"a", "1"}, {"b", "\"x\""}}));
  // A null row and an empty object give the same result, an empty row that still takes its place
  // in held.
  EXPECT_TRUE(held[1].empty());
  EXPECT_TRUE(held[2].empty());
  EXPECT_FALSE(DecodeTextValue(R"([{"a": 1}, 2])", list));

  // Ordinary targets read from text as from a parsed document.
  Rec fromText, fromParsed;
  const char* doc = R"({"s": "x", "i": -3, "u": 18446744073709551615, "d": 1.50, "ls": ["a", null],
                        "raw": {"k": 1.50}, "lr": [1, {"a": 2}], "ob": null})";
  ASSERT_TRUE(DecodeText(doc, RecFields(fromText)));
  ASSERT_TRUE(Decode(Json::parse(doc), RecFields(fromParsed)));
  // Reading without a tree must not change what ordinary targets get: 1.50 is 1.5 either way, the
  // null list element is "" and the null leaves ob at true.
  EXPECT_EQ(fromText, fromParsed);
}

// A deep document is read without recursing: building and freeing the
// text's values is flat, and a raw target takes the deep value whole.
TEST(JsonRecord, RawTextOfADeepDocument) {
  // Far deeper than a reader could go with one stack frame for each level, so a recursive step
  // anywhere on this path would be likely to overflow the stack here.
  const std::size_t depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  std::string v;
  ASSERT_TRUE(DecodeText("{\"v\": " + deep + "}", {{"v", RawText{&v}}}));
  EXPECT_EQ(v, deep);
}

}  // namespace
}  // namespace platform::json
