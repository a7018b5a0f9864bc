// Feeds arbitrary bytes to the reading of the push service's refusals: the
// first two bytes pick the status code, the rest is the answer's body. Beyond
// "no crash": the code is kept as it came, the message is the body's "error"
// text exactly when the body holds one, else the status's own text, and the
// error text made of it still writes out as JSON (it reaches the web page
// and the log).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/helper/push.h"
#include "platform/http/client.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Codes from 0 to 999, so the unusual ones (no standard text) come too.
  const int status = (data[0] << 8 | data[1]) % 1000;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  const brivanta::helper::PushStatus st = brivanta::helper::readRefusal(status, body);
  if (st.Code != status) std::abort();

  // What the service meant, read independently: a JSON object whose "error"
  // member (exact key first, else any letter case) is a text.
  std::string want(platform::http::StatusText(status));
  if (nlohmann::json j = nlohmann::json::parse(body, nullptr, false); !j.is_discarded() && j.is_object()) {
    const nlohmann::json* e = nullptr;
    if (auto it = j.find("error"); it != j.end()) {
      e = &*it;
    } else {
      for (auto it2 = j.begin(); it2 != j.end(); ++it2) {
        std::string k = it2.key();
        for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (k == "error") {
          e = &*it2;
          break;
        }
      }
    }
    if (e != nullptr && e->is_string()) want = e->get<std::string>();
  }
  if (st.Message != want) std::abort();

  const std::string text = platform::json::Marshal(nlohmann::json(st.Message));
  if (!nlohmann::json::accept(text)) std::abort();
  return 0;
}
