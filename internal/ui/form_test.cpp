#include <gtest/gtest.h>

#include "internal/ui/form.h"

namespace brivanta::ui {
namespace {

Object Parsed(std::string_view text) {
  auto o = decodeObject(text);
  EXPECT_TRUE(o) << text << ": " << o.error().Text();
  return o ? *o : Object{};
}

std::string Compact(const Object& o) { return marshal(Node::Obj(o)); }

TEST(FormDecodeTest, KeepsNumbersAndDecodesStrings) {
  struct Case {
    const char* in;
    const char* compact;  // empty: fails
  };
  const Case cases[] = {
      {"", "{}"},
      {" \n\t ", "{}"},
      {"\v\f\xC2\xA0", "{}"},
      {"null", "{}"},
      {"[1, 2]", ""},
      {"\"x\"", ""},
      {"{\"a\": 1,}", ""},
      {"{\"a\": 1} x", ""},
      {R"j({"b": 1.50, "a": -0, "c": 1E+2, "d": 12345678901234567890123})j",
       R"j({"a":-0,"b":1.50,"c":1E+2,"d":12345678901234567890123})j"},
      // Escapes are decoded and written again as the program's writer does.
      {R"j({"s": "\u00e9\ud83d\ude00\/\"\\\n\t<&>"})j", R"j({"s":"é😀/\"\\\n\t\u003c\u0026\u003e"})j"},
      {R"j({"n": null, "l": [true, false, null, [], {}], "o": {"k": {"x": "y"}}})j",
       R"j({"l":[true,false,null,[],{}],"n":null,"o":{"k":{"x":"y"}}})j"},
      // The last of a repeated key wins.
      {R"j({"a": 1, "a": 2})j", R"j({"a":2})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto o = decodeObject(c.in);
    if (std::string_view(c.compact).empty()) {
      EXPECT_FALSE(o);
      continue;
    }
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ(Compact(*o), c.compact);
  }
  EXPECT_FALSE(decodeObject(std::string_view("{}\0\"", 4)));
  auto arr = decodeObject("[]");
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().Text(), "json: not an object");
  EXPECT_EQ(Parsed(R"j({"s": "\ud83d\ude00"})j").at("s").text, "\xF0\x9F\x98\x80");

  // Nesting past what any file needs is refused instead of recursing on.
  EXPECT_FALSE(decodeObject("{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}"));
}

TEST(FormDecodeTest, MarshalSortedIndentsByTwo) {
  const Object o = Parsed(R"j({"z": [1, {"b": 2.0, "a": []}], "a": {}, "m": {"k": "v"}, "e": []})j");
  EXPECT_EQ(marshalSorted(o),
            "{\n"
            "  \"a\": {},\n"
            "  \"e\": [],\n"
            "  \"m\": {\n"
            "    \"k\": \"v\"\n"
            "  },\n"
            "  \"z\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"b\": 2.0\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(marshalSorted({}), "{}");
  // What it writes reads back to the same tree.
  EXPECT_EQ(Parsed(marshalSorted(o)), o);
}

TEST(FormTreeTest, LookupAndStoreByDottedKey) {
  struct Case {
    const char* start;
    const char* key;
    bool remove;
    const char* want;
  };
  const Case cases[] = {
      {R"j({})j", "a.b", false, R"j({"a":{"b":"v"}})j"},
      {R"j({"a":5})j", "a.b", false, R"j({"a":{"b":"v"}})j"},
      {R"j({"a":{"c":1}})j", "a.b", false, R"j({"a":{"b":"v","c":1}})j"},
      {R"j({"a":{"b":1,"c":1}})j", "a.b", true, R"j({"a":{"c":1}})j"},
      {R"j({"a":5})j", "a.b", true, R"j({"a":5})j"},
      {R"j({"a":{"b":1}})j", "x.b", true, R"j({"a":{"b":1}})j"},
      {R"j({"k":1})j", "k", true, R"j({})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.key);
    Object o = Parsed(c.start);
    store(o, c.key, Node::String("v"), c.remove);
    EXPECT_EQ(Compact(o), c.want);
  }
  const Object o = Parsed(R"j({"a":{"b":{"c":7}},"s":"x"})j");
  ASSERT_NE(lookup(o, "a.b.c"), nullptr);
  EXPECT_EQ(lookup(o, "a.b.c")->text, "7");
  EXPECT_EQ(lookup(o, "s.x"), nullptr);
  EXPECT_EQ(lookup(o, "a.x"), nullptr);
}

TEST(FormFieldTest, ShowDrawsEachKind) {
  const Object o = Parsed(R"j({"t": "hi", "n": 1.50, "b": false, "on": true, "s": "pw", "e": "", "l": ["a", 2],
                              "c": "x", "arr": [1], "nul": null})j");
  struct Case {
    Field field;
    const char* value;
    bool checked;
    bool saved;
  };
  const std::vector<Option> opts = {{"auto", "Auto", false}, {"x", "X", false}};
  const Case cases[] = {
      {{"t", "T", "", "text", false, {}}, "hi", false, false},
      {{"n", "N", "", "number", false, {}}, "1.50", false, false},
      {{"b", "B", "", "bool", true, {}}, "", false, false},
      {{"on", "On", "", "bool", false, {}}, "", true, false},
      {{"gone", "G", "", "bool", true, {}}, "", true, false},
      {{"nul", "Null", "", "bool", true, {}}, "", true, false},
      {{"s", "S", "", "secret", false, {}}, "", false, true},
      {{"e", "E", "", "secret", false, {}}, "", false, false},
      {{"l", "L", "", "lines", false, {}}, "a\n2", false, false},
      {{"t", "L", "", "lines", false, {}}, "", false, false},
      {{"c", "C", "", "choice", false, opts}, "x", false, false},
      {{"gone", "C", "", "choice", false, opts}, "auto", false, false},
      {{"arr", "A", "", "text", false, {}}, "[1]", false, false},
      {{"nul", "Z", "", "text", false, {}}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.Key + "/" + c.field.Kind);
    const formField f = show("f." + c.field.Key, o, c.field);
    EXPECT_EQ(f.Name, "f." + c.field.Key);
    EXPECT_EQ(f.Value, c.value);
    EXPECT_EQ(f.Checked, c.checked);
    EXPECT_EQ(f.Saved, c.saved);
  }
}

TEST(FormFieldTest, SetWritesEachKind) {
  const std::vector<Option> opts = {{"auto", "Auto", false}, {"x", "X", false}};
  struct Case {
    Field field;
    std::vector<std::string> posted;  // none: the input is missing
    const char* start;
    const char* want;
    const char* error;
  };
  const Case cases[] = {
      {{"a.b", "Port", "", "int", false, {}}, {" 42 "}, "{}", R"j({"a":{"b":42}})j", ""},
      {{"a.b", "Port", "", "int", false, {}}, {""}, "{}", "{}", ""},
      {{"a.b", "Port", "", "int", false, {}}, {"42"}, R"j({"a":5})j", R"j({"a":{"b":42}})j", ""},
      {{"p", "Port", "", "int", false, {}}, {"4.5"}, R"j({"p":1})j", R"j({"p":1})j", R"j(Port: "4.5" isn't a whole number)j"},
      {{"p", "Port", "", "int", false, {}}, {"99999999999999999999"}, "{}", "{}",
       R"j(Port: "99999999999999999999" isn't a whole number)j"},
      // Typed forms that JSON can't hold are written as the number they read as.
      {{"p", "Port", "", "int", false, {}}, {"+007"}, "{}", R"j({"p":7})j", ""},
      {{"p", "Port", "", "int", false, {}}, {"-3"}, "{}", R"j({"p":-3})j", ""},
      {{"n", "Level", "", "number", false, {}}, {"1.50"}, "{}", R"j({"n":1.50})j", ""},
      {{"n", "Level", "", "number", false, {}}, {".5"}, "{}", R"j({"n":0.5})j", ""},
      {{"n", "Level", "", "number", false, {}}, {"1e3"}, "{}", R"j({"n":1e3})j", ""},
      {{"n", "Level", "", "number", false, {}}, {"inf"}, "{}", "{}", R"j(Level: "inf" isn't a number)j"},
      {{"n", "Level", "", "number", false, {}}, {"1,5"}, "{}", "{}", R"j(Level: "1,5" isn't a number)j"},
      // Too small for a double still parses (to 0, or a denormal); too large doesn't.
      {{"n", "Level", "", "number", false, {}}, {"1e-400"}, "{}", R"j({"n":1e-400})j", ""},
      {{"n", "Level", "", "number", false, {}}, {"-4e-320"}, "{}", R"j({"n":-4e-320})j", ""},
      {{"n", "Level", "", "number", false, {}}, {"+1e-400"}, "{}", R"j({"n":0})j", ""},
      {{"n", "Level", "", "number", false, {}}, {"1e400"}, "{}", "{}", R"j(Level: "1e400" isn't a number)j"},
      {{"n", "Level", "", "number", false, {}}, {"-1e400"}, "{}", "{}", R"j(Level: "-1e400" isn't a number)j"},
      // White space as Unicode counts it is trimmed, whatever the kind.
      {{"p", "Port", "", "int", false, {}}, {"\v42\xE3\x80\x80"}, "{}", R"j({"p":42})j", ""},
      {{"t", "Name", "", "text", false, {}}, {"\f\xC2\xA0" "Den\xE2\x80\x83"}, "{}", R"j({"t":"Den"})j", ""},
      {{"t", "Name", "", "text", false, {}}, {"\v"}, R"j({"t":"x"})j", "{}", ""},
      {{"l", "Hosts", "", "lines", false, {}}, {"\xC2\xA0" "a\v\n\xE2\x80\xA8\n b"}, "{}", R"j({"l":["a","b"]})j", ""},
      {{"d", "Timeout", "", "duration", false, {}}, {"1h30m"}, "{}", R"j({"d":"1h30m"})j", ""},
      {{"d", "Timeout", "", "duration", false, {}}, {"-1.5µs"}, "{}", R"j({"d":"-1.5µs"})j", ""},
      {{"d", "Timeout", "", "duration", false, {}}, {"10"}, R"j({"d":"5m"})j", R"j({"d":"5m"})j",
       R"j(Timeout: "10" isn't a duration such as 30m or 1h30m)j"},
      {{"d", "Timeout", "", "duration", false, {}}, {"  "}, R"j({"d":"5m"})j", "{}", ""},
      {{"l", "Hosts", "", "lines", false, {}}, {" a \n\n b\r\n"}, "{}", R"j({"l":["a","b"]})j", ""},
      {{"c", "Mode", "", "choice", false, opts}, {"x"}, "{}", R"j({"c":"x"})j", ""},
      {{"c", "Mode", "", "choice", false, opts}, {"y"}, R"j({"c":"auto"})j", R"j({"c":"auto"})j",
       "Mode: pick one of its choices"},
      {{"c", "Mode", "", "choice", false, opts}, {""}, "{}", "{}", "Mode: pick one of its choices"},
      {{"s", "Key", "", "secret", false, {}}, {""}, R"j({"s":"old"})j", R"j({"s":"old"})j", ""},
      {{"s", "Key", "", "secret", false, {}}, {}, R"j({"s":"old"})j", R"j({"s":"old"})j", ""},
      {{"s", "Key", "", "secret", false, {}}, {" new "}, R"j({"s":"old"})j", R"j({"s":"new"})j", ""},
      {{"b", "On", "", "bool", true, {}}, {}, "{}", R"j({"b":false})j", ""},
      {{"b", "On", "", "bool", true, {}}, {"1"}, R"j({"b":false})j", "{}", ""},
      {{"b", "On", "", "bool", false, {}}, {" "}, "{}", R"j({"b":true})j", ""},
      {{"b", "On", "", "bool", false, {}}, {"", "1"}, R"j({"b":true})j", "{}", ""},
      {{"t", "Name", "", "whatever", false, {}}, {" x ", "y"}, "{}", R"j({"t":"x"})j", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.Kind + " " + (c.posted.empty() ? "(none)" : c.posted.front()));
    Object o = Parsed(c.start);
    FormValues posted;
    if (!c.posted.empty()) posted["f.x"] = c.posted;
    auto r = set(o, posted, "f.x", c.field);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    EXPECT_EQ(Compact(o), c.want);
  }
}

// A list of lights, each with a name, a port and a switch that is on by
// default, after two top-level fields.
Form LightsForm() {
  Form f;
  f.Fields = {{"bridge.port", "Port", "", "int", false, {}}, {"debug", "Debug", "", "bool", false, {}}};
  f.Lists = {{"lights",
              "Lights",
              "light",
              "",
              {{"name", "Name", "", "text", false, {}},
               {"port", "Port", "", "int", false, {}},
               {"on", "On", "", "bool", true, {}},
               {"key", "Key", "", "secret", false, {}}}}};
  return f;
}

TEST(FormApplyTest, ListsAndFields) {
  const char* two = R"j({"keep":1,"lights":[{"name":"a","x":1,"key":"k1"},{"name":"b","key":"k2"}]})j";
  struct Case {
    const char* name;
    const char* start;
    FormValues posted;
    const char* want;
    const char* error;
  };
  const Case cases[] = {
      {"row 0 removed, new row empty",
       two,
       {{"l.lights.0.-remove", {"1"}}, {"l.lights.0.name", {"a"}}, {"l.lights.1.name", {"b"}},
        {"l.lights.2.name", {""}}, {"l.lights.2.on", {"1"}}},
       R"j({"keep":1,"lights":[{"key":"k2","name":"b","on":false}]})j",
       ""},
      {"a new row of only a check box is not added",
       R"j({})j",
       {{"l.lights.0.on", {"1"}}, {"l.lights.0.name", {" "}}},
       R"j({})j",
       ""},
      {"a new row of white space that isn't blank or tab is not added",
       R"j({})j",
       {{"l.lights.0.name", {"\v"}}, {"l.lights.0.port", {"\xC2\xA0\f"}}, {"l.lights.0.key", {"\xE3\x80\x80"}}},
       R"j({})j",
       ""},
      {"a new row with a name is added, unknown keys of rows kept, secrets kept",
       two,
       {{"debug", {""}}, {"l.lights.0.name", {"a2"}}, {"l.lights.1.name", {"b"}}, {"l.lights.2.name", {"c"}},
        {"l.lights.2.on", {"1"}}, {"f.debug", {"1"}}},
       R"j({"debug":true,"keep":1,"lights":[{"key":"k1","name":"a2","on":false,"x":1},)j"
       R"j({"key":"k2","name":"b","on":false},{"name":"c"}]})j",
       ""},
      {"a word in row 1 fails with the row's name, later rows and fields still written",
       two,
       {{"f.bridge.port", {"x"}}, {"l.lights.0.on", {"1"}}, {"l.lights.0.name", {"a"}},
        {"l.lights.1.port", {"many"}}, {"l.lights.1.on", {"1"}}, {"l.lights.1.name", {"B"}}},
       R"j({"keep":1,"lights":[{"key":"k1","name":"a","x":1},{"key":"k2","name":"B"}]})j",
       R"j(Port: "x" isn't a whole number)j"},
      {"a list field's error is wrapped with the row",
       two,
       {{"f.debug", {"1"}}, {"l.lights.0.on", {"1"}}, {"l.lights.0.name", {"a"}}, {"l.lights.1.port", {"many"}},
        {"l.lights.1.on", {"1"}}, {"l.lights.1.name", {"b"}}},
       R"j({"debug":true,"keep":1,"lights":[{"key":"k1","name":"a","x":1},{"key":"k2","name":"b"}]})j",
       R"j(light 2: Port: "many" isn't a whole number)j"},
      {"every row removed drops the key; a non-object row becomes an object",
       R"j({"lights":[3,{"name":"b"}]})j",
       {{"l.lights.0.on", {"1"}}, {"l.lights.0.name", {"n"}}, {"l.lights.1.-remove", {"1"}}},
       R"j({"lights":[{"name":"n"}]})j",
       ""},
      {"all removed",
       R"j({"lights":[{"name":"b"}]})j",
       {{"l.lights.0.-remove", {"1"}}, {"f.debug", {""}}},
       R"j({})j",
       ""},
  };
  const Form form = LightsForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object o = Parsed(c.start);
    auto r = form.apply(o, c.posted);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    EXPECT_EQ(Compact(o), c.want);
  }
}

TEST(FormApplyTest, ViewListsRowsAndTheNewOne) {
  const Form form = LightsForm();
  const formView v = form.view(Parsed(R"j({"bridge":{"port":8080},"lights":[{"name":"a","on":false,"key":"k"},7]})j"));
  ASSERT_EQ(v.Fields.size(), 2u);
  EXPECT_EQ(v.Fields[0].Name, "f.bridge.port");
  EXPECT_EQ(v.Fields[0].Value, "8080");
  ASSERT_EQ(v.Lists.size(), 1u);
  const auto& rows = v.Lists[0].Rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Fields[0].Name, "l.lights.0.name");
  EXPECT_EQ(rows[0].Fields[0].Value, "a");
  EXPECT_FALSE(rows[0].Fields[2].Checked);
  EXPECT_TRUE(rows[0].Fields[3].Saved);
  EXPECT_EQ(rows[0].Fields[3].Value, "");
  // A row that is not an object, and the new row, show the defaults.
  for (int i : {1, 2}) {
    EXPECT_EQ(rows[i].Index, i);
    EXPECT_EQ(rows[i].New, i == 2);
    EXPECT_EQ(rows[i].Fields[1].Name, "l.lights." + std::to_string(i) + ".port");
    EXPECT_TRUE(rows[i].Fields[2].Checked);
    EXPECT_FALSE(rows[i].Fields[3].Saved);
  }

  // Applying the view's own values back changes nothing.
  Object o = Parsed(R"j({"bridge":{"port":8080},"x":[1],"lights":[{"name":"a","on":false,"key":"k","port":3}]})j");
  const Object before = o;
  FormValues posted;
  auto post = [&](const formField& f) { posted[f.Name] = {f.Field.Kind == "bool" ? (f.Checked ? "1" : "") : f.Value}; };
  const formView drawn = form.view(o);
  for (const formField& f : drawn.Fields) post(f);
  for (const formRow& r : drawn.Lists[0].Rows) {
    if (r.New) continue;
    for (const formField& f : r.Fields) post(f);
  }
  ASSERT_TRUE(form.apply(o, posted));
  EXPECT_EQ(o, before);
}

}  // namespace
}  // namespace brivanta::ui
