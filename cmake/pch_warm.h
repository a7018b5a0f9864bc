#pragma once
// Part of the unity build's precompiled headers, after the headers they
// precompile: uses of the templates that most units instantiate alike
// (nlohmann's two document types, fmt's formatting of the common argument
// types, the standard containers of strings), so that each is instantiated
// once, when the header is precompiled, instead of again in every unit.
// Nothing calls these functions; a use inside one is enough for the
// compiler to instantiate what it names.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brivanta_pch_warm {

template <class J>
void useJSON() {
  J j = J::object();
  j["a"] = std::string("s");
  j["b"] = 1;
  j["c"] = true;
  j["d"] = 1.5;
  j["e"] = J::array();
  j["f"] = nullptr;
  j["g"] = "text";
  j["h"] = std::int64_t{1};
  j["i"] = std::uint64_t{1};
  j["j"] = std::vector<std::string>{};
  j["k"] = std::string_view("x");
  j["l"] = std::uint16_t{1};
  j["m"] = std::uint8_t{1};
  j["n"] = std::uint32_t{1};
  j["o"] = std::vector<std::uint8_t>{};
  J list = J::array();
  list.push_back(J(1));
  list.push_back("x");
  list.push_back(std::string());
  list.emplace_back(J::object());
  const J record = {{"a", 1}, {"b", "x"}, {"c", true}, {"d", std::string()}};
  (void)J::parse(std::string_view("{}"), nullptr, false);
  (void)J::parse(std::string("{}"));
  (void)j.dump();
  (void)j.dump(2);
  (void)j.value("a", std::string());
  (void)j.value("b", 0);
  (void)j.value("c", false);
  (void)j.value("d", 0.0);
  (void)j.template get<std::string>();
  (void)j.template get<int>();
  (void)j.template get<bool>();
  (void)j.template get<double>();
  (void)j.template get<std::int64_t>();
  (void)j.template get<std::uint64_t>();
  (void)j.template get<std::vector<std::string>>();
  (void)j.contains("a");
  (void)j.find("a");
  (void)j.at("a");
  (void)(j == record);
  (void)(j != record);
  (void)(j["a"] == "s");
  (void)(j["b"] == 1);
  for (auto& [key, value] : j.items()) {
    (void)key;
    (void)value;
  }
  for (auto& value : list) (void)value;
  std::string s;
  int i = 0;
  bool b = false;
  j.at("a").get_to(s);
  j.at("b").get_to(i);
  j.at("c").get_to(b);
  (void)j["a"].template get_ref<const std::string&>();
  (void)j.erase("a");
}

inline void useCommon() {
  useJSON<nlohmann::json>();
  useJSON<nlohmann::ordered_json>();
  (void)fmt::format("{}", std::string());
  (void)fmt::format("{}", std::string_view());
  (void)fmt::format("{}", "x");
  (void)fmt::format("{}", 1);
  (void)fmt::format("{}", 1L);
  (void)fmt::format("{}", 1UL);
  (void)fmt::format("{}", 1u);
  (void)fmt::format("{}", 1.5);
  (void)fmt::format("{}", 'c');
  (void)fmt::format("{} {}", std::string(), std::string());
  (void)fmt::format("{} {}", std::string(), 1);
  (void)fmt::format("{}: {}", std::string_view(), std::string());
  (void)fmt::format("{:02x}", 1u);
  std::vector<std::string> v;
  v.push_back("");
  v.emplace_back("x");
  (void)v.back();
  std::map<std::string, std::string> m;
  m["a"] = "b";
  (void)m.find("a");
  (void)std::make_shared<std::string>();
  (void)std::make_unique<std::string>();
  std::function<void()> f = [] {};
  f();
  std::optional<std::string> o;
  (void)o.value_or("");
}

}  // namespace brivanta_pch_warm
