#pragma once
// How pages are drawn. Templates are logic-less (mustache): every {{name}}
// is HTML-escaped when drawn, which is right for element text and for
// attribute values in double quotes. What a template cannot do (formatting,
// choosing, building URLs) is done in C++ by the page's view model: a View
// tree of texts, flags, lists and records. The escaping a value needs beyond
// HTML (a URL path segment, a query value, a link that must not run script,
// an SVG number) is applied once, by the functions below, when the view
// model is built; the template then escapes the result for HTML as usual.
// Only a Trusted value (a data: image address this program made) is drawn
// unescaped, with {{{name}}}.
//
// A page handler fills a page record and hands it to Server::render:
//
//   page p;
//   p.Title = "Account";
//   p.Nav = true;
//   p.Data.Set("User", View(name)).Set("Sessions", View::List(rows));
//   return render("account", std::move(p));  // draws page-account.html
//
// In a template the page record's fields are at the top level ({{Title}},
// {{#Nav}}…{{/Nav}}, {{Asset}} for the static files' version) and the
// handler's own data under {{#Data}}…{{/Data}} (or {{Data.User}}).
//
// Thread-safety: plain values.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/ui/update_info.h"
#include "platform/error.h"

namespace brivanta::ui {

namespace detail {
// The room the texts, lists and records of a View made now take: the task's open
// drawRoom, else the heap.
inline thread_local std::pmr::memory_resource* viewRoom = nullptr;
[[nodiscard]] inline std::pmr::memory_resource* currentViewRoom() {
  return viewRoom != nullptr ? viewRoom : std::pmr::new_delete_resource();
}
}  // namespace detail

// One value of a view model: a text, a flag, a list or a record. A default
// View is an empty record, which a section {{#x}} shows once.
// A View's texts, lists and records are laid out in the room that was current
// on its task when it was made (see drawRoom); a copy takes the heap.
class View {
 public:
  enum class Kind { kText, kFlag, kList, kRecord, kTrusted };
  struct Member;

  View() : room_(detail::currentViewRoom()) {}
  View(const std::string& text) : View(std::string_view(text)) {}                      // NOLINT: implicit on purpose
  View(const char* text) : View(std::string_view(text)) {}                             // NOLINT
  View(std::string_view text) : View(Kind::kText) {                                   // NOLINT
    setText(text);
    plain_ = plainHTML(text);
  }
  View(bool flag) : View(Kind::kFlag) { flag_ = flag; }                                // NOLINT
  View(int n) : View(static_cast<std::int64_t>(n)) {}                                  // NOLINT
  View(std::int64_t n);                                                                // NOLINT
  View(View&& o) noexcept;
  View(const View& o);
  View& operator=(View&& o) noexcept;
  View& operator=(const View& o);
  ~View() { release(); }

  [[nodiscard]] static View List(std::vector<View> items);
  // An empty list, to be filled with Add.
  [[nodiscard]] static View List();
  // A view that reads as shared does, without a copy: for the parts of a
  // page that are built once and drawn by many requests. Setting a member
  // of it makes it a new, empty record first.
  [[nodiscard]] static View Shared(std::shared_ptr<const View> shared);
  // An address drawn without escaping: only "data:image/png;base64," or
  // "data:image/svg+xml;base64," followed by base64 is taken; anything else
  // becomes an empty text.
  [[nodiscard]] static View Trusted(std::string data_url);

  // Sets a member of a record (a View that is not a record becomes one).
  // On a temporary it hands the record on, so a chain of Sets on View()
  // builds one record in place and moves it where it goes, rather than
  // copying it there whole.
  View& Set(std::string_view key, View v) &;
  View&& Set(std::string_view key, View v) &&;
  // The same for a value a View is made of (a text, a flag, a number): the
  // member is made in its place, sparing a View's move and destruction on
  // every member of every draw.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, View> && std::is_constructible_v<View, T &&>)
  View& Set(std::string_view key, T&& value) &;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, View> && std::is_constructible_v<View, T &&>)
  View&& Set(std::string_view key, T&& value) && {
    static_cast<View&>(*this).Set(key, std::forward<T>(value));
    return std::move(*this);
  }
  // Adds an item to a list (a View that is not a list becomes an empty one
  // first): a list built in place, in the View's own room.
  View& Add(View item) &;

  [[nodiscard]] Kind kind() const { return self().kind_; }
  [[nodiscard]] std::string_view text() const { return {self().text_, self().textSize_}; }
  // Whether the text is drawn the same escaped as not (it holds none of
  // & < > " '): found once when the View is made, so a text that many draws
  // share is looked through once.
  [[nodiscard]] bool plain() const { return self().plain_; }
  [[nodiscard]] bool flag() const { return self().flag_; }
  [[nodiscard]] std::span<const View> items() const;
  [[nodiscard]] std::span<const Member> members() const;
  // The member of that name, or nullptr.
  [[nodiscard]] const View* get(std::string_view key) const;

 private:
  explicit View(Kind kind) : View() { kind_ = kind; }
  // A record's member of that name, or nullptr.
  [[nodiscard]] View* memberNamed(std::string_view key);
  // The place of one more member of a record, not yet counted.
  [[nodiscard]] void* memberSlot();
  // A new last member of a record, named key, its value made from value.
  template <class V>
  View& addMember(std::string_view key, V&& value);
  // key laid out in the View's room.
  [[nodiscard]] std::string_view keep(std::string_view key);
  // Room for one more element of a list or a record (count_ < cap_ after).
  void grow(std::size_t elementSize);
  void setText(std::string_view text);
  // Gives back what the View holds, leaving it an empty record.
  void release() noexcept;
  void steal(View& o) noexcept;
  [[nodiscard]] const View& self() const { return shared_ ? *shared_ : *this; }
  // Whether child, as an item or member of this one, must be walked when
  // this one goes.
  [[nodiscard]] bool walks(const View& child) const {
    return child.mustWalk_ || child.shared_ || child.room_ != room_;
  }
  [[nodiscard]] static bool plainHTML(std::string_view text);

  // A text's bytes, a list's items and a record's members (and their names)
  // are laid out in room_; only the one the kind uses is set. The elements
  // are Views for a list, Members for a record.
  std::shared_ptr<const View> shared_;
  std::pmr::memory_resource* room_;
  const char* text_ = nullptr;
  void* elements_ = nullptr;
  std::size_t textSize_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t cap_ = 0;
  Kind kind_ = Kind::kRecord;
  bool flag_ = false;
  bool plain_ = false;  // the text needs no escaping
  // Whether a Shared view, or a view laid out in another room (the heap), is
  // among its items or members at any depth: a tree in a request's room
  // without one is given back with the room, without a walk.
  bool mustWalk_ = false;
};

// A record's member: its name (laid out in the record's room) and value.
struct View::Member {
  std::string_view first;
  View second;
};

template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, View> && std::is_constructible_v<View, T &&>)
View& View::Set(std::string_view key, T&& value) & {
  if (shared_ || kind_ != Kind::kRecord) return Set(key, View(std::forward<T>(value)));
  View* m = memberNamed(key);
  if (m != nullptr) {
    *m = View(std::forward<T>(value));
  } else {
    m = &addMember(key, std::forward<T>(value));
  }
  // Made while another room is current, it must still be given back.
  mustWalk_ = mustWalk_ || walks(*m);
  return *this;
}

template <class V>
View& View::addMember(std::string_view key, V&& value) {
  void* slot = memberSlot();
  const std::string_view name = keep(key);
  auto* m = ::new (slot) Member{name, View(std::forward<V>(value))};
  ++count_;
  return m->second;
}

inline std::span<const View> View::items() const {
  const View& s = self();
  if (s.kind_ != Kind::kList) return {};
  return {static_cast<const View*>(s.elements_), s.count_};
}

inline std::span<const View::Member> View::members() const {
  const View& s = self();
  if (s.kind_ != Kind::kRecord) return {};
  return {static_cast<const Member*>(s.elements_), s.count_};
}

// Room for the view models of one request. While one is open on a task, the
// texts, lists and records of every View made on that task are laid out in
// one buffer (taken from a few kept between requests) rather than each
// allocated from the heap, whose locks the page tasks would contend for; all
// of it is given back at once when the room closes. A room opened while
// another is open on the same task leaves that one current.
// Thread-safety: a room belongs to the task that opened it; any task may open
// one.
// Lifetime: every View made while it is open must be gone before it closes.
// A view kept longer (one that many draws share) is made under a heapViews,
// and so is everything moved into it: a View moved into another keeps the
// room it was made in.
class drawRoom {
 public:
  drawRoom();
  ~drawRoom();
  drawRoom(const drawRoom&) = delete;
  drawRoom& operator=(const drawRoom&) = delete;

  struct Room;  // the buffer and its resource, kept between requests

 private:
  std::unique_ptr<Room> room_;  // null when another room was already open
};

// Frees the rooms kept for the requests to come, which are as many as were
// open at once lately (up to eight), and gives how many went. For when
// requests have stopped coming: the next ones make their rooms anew.
// Thread-safety: any task, while rooms open and close on others.
[[nodiscard]] std::size_t freeIdleRooms();

// Views made while a heapViews is open on a task take the heap, even inside
// a drawRoom; for views kept past the request.
class heapViews {
 public:
  heapViews() : outer_(std::exchange(detail::viewRoom, nullptr)) {}
  ~heapViews() { detail::viewRoom = outer_; }
  heapViews(const heapViews&) = delete;
  heapViews& operator=(const heapViews&) = delete;

 private:
  std::pmr::memory_resource* outer_;
};

// The data of every whole page. Fields marked "render" are filled by
// Server::render; the handler sets the others.
struct page {
  std::string Title;
  std::string Page;     // render: the page's name
  std::string Name;     // render
  std::string Version;  // render
  bool Nav = false;     // navigation bar and banners (off for setup, sign-in)
  std::string Flash;
  std::string Error;
  bool Pending = false;     // render, only with Nav
  bool CanRestart = false;  // render
  bool Restarting = false;
  std::string Boot;     // render
  std::string Command;  // render
  std::string dirArg;   // render; not shown by itself
  View Data;
  std::optional<UpdateInfo> Update;  // render

  // `Command`, a blank, args and `dirArg` (valid once render filled them).
  [[nodiscard]] std::string Cmd(std::string_view args) const;
};

// --- Escaping for the places a value lands, beyond the template's HTML
// escaping. Each is applied once, in the view model.

// One URL path segment: everything but unreserved characters
// (A-Z a-z 0-9 - . _ ~) percent-encoded, so "/", "?", "#" stay inside it.
[[nodiscard]] std::string pathEscape(std::string_view segment);
// Decodes %XX escapes; a "%" not followed by two hex digits stays.
[[nodiscard]] std::string pathUnescape(std::string_view s);
// One query value: like pathEscape, with a blank as "+".
[[nodiscard]] std::string queryEscape(std::string_view value);
// A link address from outside: kept when it is a local path or an http or
// https URL without blanks or control characters, else "#" (so
// "javascript:…" and "data:…" never reach an href).
[[nodiscard]] std::string safeURL(std::string_view url);
// A number for an SVG attribute: finite, at most 2 decimals, no exponent;
// NaN and infinities become "0".
[[nodiscard]] std::string svgNumber(double v);
// The HTML escaping the templates apply to {{name}} (& < > " '), for code
// that builds markup in C++.
[[nodiscard]] std::string htmlEscape(std::string_view text);

// --- Template functions, computed by view models.

// "not set" for 0 or less, else 45s, 1m30s, 2h0m0s.
[[nodiscard]] std::string dur(std::int64_t seconds);
// Empty when absent; "due now" when past, else dur and " left".
[[nodiscard]] std::string left(const std::optional<std::chrono::system_clock::time_point>& t,
                               std::chrono::system_clock::time_point now);
// "just now", "%d min ago", "%.1f h ago", "%d days ago".
[[nodiscard]] std::string since(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now);
// "Jan" … "Dec" for 1 … 12.
[[nodiscard]] std::string_view monthName(int month);
// MMDD as "25 Dec"; "not set" for an impossible day (February has 29).
[[nodiscard]] std::string day(int mmdd);
// part × 100 ÷ whole, toward zero, within 0 to 100; 0 when whole ≤ 0.
[[nodiscard]] std::int64_t pct(std::int64_t part, std::int64_t whole);
// 1, 2, …, n.
[[nodiscard]] std::vector<std::int64_t> seq(std::int64_t n);
// "1 Matter fabric", "%d Matter fabrics".
[[nodiscard]] std::string FabricCount(std::int64_t n);
// The time in t's own offset: "5 Mar 14:03:09".
[[nodiscard]] std::string clock(std::chrono::system_clock::time_point t, std::chrono::seconds offset);
// The time in the clock's offset: "Thu 5 Mar 2026 14:03:09".
[[nodiscard]] std::string full(std::chrono::system_clock::time_point t, std::chrono::seconds offset);
// text as a QR code (error correction raised from M while it fits), 8 pixels a
// module with a quiet zone of 4, as a trusted PNG data URL for an img src; a
// text the encoder refuses gives its error, which fails the drawing.
[[nodiscard]] platform::Result<View> qr(std::string_view text);

// One Matter fabric as the dashboard and the pairing page show it.
struct Home {
  int Index = 0;
  std::uint16_t VendorID = 0;
  std::string Label;

  // "Apple Home", "Apple Keychain", "Google Home" or "vendor 0x%04X".
  [[nodiscard]] std::string Vendor() const;
  // "Fabric 2: Apple Home, “Kitchen”".
  [[nodiscard]] std::string Line() const;
};

// The failed polls in a row after which a driver's accessories show No
// Response in Home.
inline constexpr int noResponseAfter = 3;

}  // namespace brivanta::ui
