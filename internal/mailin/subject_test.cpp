/*
 * Runs whole headers through subject and compares each result with a fixed string, then calls
 * decodeWords directly, because subject hides that function's failure by falling back to the raw
 * field.
 */
#include "internal/mailin/subject.h"

#include <gtest/gtest.h>

namespace brivanta::mailin {
namespace {

// An empty want covers both a header without a Subject and one that fails to parse, since subject
// answers "" to either; only the row's name tells which is meant.
TEST(MailSubject, Table) {
  struct Case {
    const char* name;
    const char* header;
    const char* want;
  };
  // Encoded words worked out by hand: "Bewegung erkannt" and "Café ☕" in
  // UTF-8 base64 (printf 'Café ☕' | base64), "Grüße" in ISO-8859-1 Q.
  const Case cases[] = {
      {"plain", "From: cam@x\r\nSubject: Motion alert\r\n", "Motion alert"},
      {"trimmed", "Subject:   Motion  \t\r\n", "Motion"},
      {"no subject", "From: cam@x\r\nTo: box@y\r\n", ""},
      {"empty header", "", ""},
      {"name in any case", "SUBJECT: loud\r\n", "loud"},
      {"blank before the colon", "Subject : spaced\r\n", "spaced"},
      {"first of two", "Subject: one\r\nSubject: two\r\n", "one"},
      {"folded", "Subject: Motion\r\n  at the\r\n\tfront door\r\n", "Motion at the front door"},
      {"the empty line ends the header", "From: a\r\n\r\nSubject: body\r\n", ""},
      {"utf-8 base64", "Subject: =?UTF-8?B?Q2Fmw6kg4piV?=\r\n", "Café ☕"},
      {"utf-8 q", "Subject: =?utf-8?q?Bewegung_erkannt?=\r\n", "Bewegung erkannt"},
      {"latin-1 q", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n", "Grüße"},
      {"us-ascii high byte", "Subject: =?us-ascii?Q?a=FFb?=\r\n", "a\xEF\xBF\xBD" "b"},
      {"blanks between words dropped", "Subject: =?UTF-8?Q?Motion?=  =?UTF-8?Q?_seen?=\r\n", "Motion seen"},
      {"words folded across lines", "Subject: =?UTF-8?Q?front?=\r\n =?UTF-8?Q?_door?=\r\n", "front door"},
      {"text around a word kept", "Subject: [cam] =?UTF-8?Q?Bewegung?= now\r\n", "[cam] Bewegung now"},
      {"unsupported charset kept raw", "Subject: =?KOI8-R?B?8NLJ18XU?=\r\n", "=?KOI8-R?B?8NLJ18XU?="},
      {"bad base64 left as text", "Subject: =?UTF-8?B?###?= ok\r\n", "=?UTF-8?B?###?= ok"},
      {"bad q escape left as text", "Subject: =?UTF-8?Q?a=Zb?=\r\n", "=?UTF-8?Q?a=Zb?="},
      {"unknown encoding left as text", "Subject: =?UTF-8?X?abc?=\r\n", "=?UTF-8?X?abc?="},
      {"unclosed word left as text", "Subject: =?UTF-8?Q?abc\r\n", "=?UTF-8?Q?abc"},
      {"raw utf-8 kept", "Subject: Bewegung \xC3\xBC\r\n", "Bewegung \xC3\xBC"},
      {"no closing line end", "Subject: last", "last"},
      // Headers that do not parse give no subject at all.
      {"starts with a continuation", " Subject: x\r\nSubject: y\r\n", ""},
      {"line without a colon", "Subject: x\r\nbroken line\r\n", ""},
      {"empty field name", ": x\r\nSubject: y\r\n", ""},
      {"blank inside the name", "Sub ject: x\r\nSubject: y\r\n", ""},
      {"control byte in a value", "Subject: a\x01z\r\n", ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the one expectation below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subject(c.header), c.want);
  }
}

TEST(MailSubject, UnsupportedCharsetFailsTheWholeText) {
  // The first word decodes well, yet no partial "ok" comes back. "no" is valid Q text, so the
  // second word gets as far as the character set check instead of being left as text.
  EXPECT_EQ(decodeWords("=?UTF-8?Q?ok?= =?x-unknown?Q?no?="), std::nullopt);
  // Text without a word comes back whole through the last append, not as nullopt.
  EXPECT_EQ(decodeWords("no words at all"), "no words at all");
}

}  // namespace
}  // namespace brivanta::mailin
