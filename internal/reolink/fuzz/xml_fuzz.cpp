// Runs the XML tokenizer and the leaf reader and editor over arbitrary
// documents; an edit must keep every byte outside the leaf.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/reolink/alarms.h"
#include "internal/reolink/ptz.h"
#include "internal/reolink/xml_leaf.h"
#include "internal/reolink/xml_tokens.h"
#include "internal/reolink/xml_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::reolink;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  detail::XmlTokenizer tok(doc);
  // The cap ends the loop even if the tokenizer stopped moving forward.
  for (int i = 0; i < 100000; ++i) {
    auto t = tok.Next();
    if (!t || !*t) break;
    // A token has to be a forward range inside the document, or slicing by it would go wrong.
    if ((*t)->end < (*t)->begin || (*t)->end > doc.size()) std::abort();
  }
  (void)detail::decodeCharData(doc);
  (void)detail::parseTree(doc);
  (void)detail::parseAlarms(doc);
  (void)detail::parseViews(doc);
  (void)detail::parseBattery(doc);
  for (const char* path : {"a", "a/b", "LedState/IRLedBrightness"}) {
    auto leaf = detail::xmlLeaf(doc, path);
    (void)detail::xmlGet(doc, path);
    // The value mixes markup characters with a byte that is not valid UTF-8. Reader and editor
    // must agree on whether the leaf exists.
    auto set = detail::xmlSet(doc, {{path, "x<&\xff"}});
    if (leaf.has_value() != set.has_value()) std::abort();
    if (set) {
      if (set->substr(0, leaf->start) != doc.substr(0, leaf->start)) std::abort();
      // Counts the tail from the end, since the new value can change the length: with a leaf
      // ending at 4 in 8 bytes, the last 4 must match.
      if (set->substr(set->size() - (doc.size() - leaf->end)) != doc.substr(leaf->end)) std::abort();
    }
  }
  (void)ViewName(doc);
  (void)detail::escapeText(doc);
  return 0;
}
