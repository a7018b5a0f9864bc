// Drawing pages and fragments: the template set, checked with kainjow's
// mustache and parsed once (render_template.h), the asset version, render
// and part.
#include "internal/ui/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <kainjow/mustache.hpp>

#include "internal/ui/render_template.h"
#include "internal/ui/server.h"
#include "internal/ui/settings.h"
#include "internal/ui/templates.h"
#include "platform/hash.h"
#include "platform/hex.h"

namespace brivanta::ui {

namespace mst = kainjow::mustache;

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True for an empty text as well, and the place of = is not checked.
bool base64Text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Draws fragment name of set with data.
platform::Result<std::string> draw(const TemplateSet& set, std::string_view name, const View& data) {
  const Template* t = set.Find(name);
  if (!t) return platform::Fail(fmt::format("no template {:?}", name));
  std::string out;
  if (auto r = t->Draw(set, data, out); !r) return platform::Fail(r.error());
  return out;
}

// Each fragment of frags parsed once.
platform::Result<CompiledFragments> compileAll(const Fragments& frags, std::string_view where) {
  // The first fragment that doesn't parse ends the work, and its error names the place and the
  // fragment.
  CompiledFragments out;
  for (const auto& [name, text] : frags) {
    auto t = Template::Compile(text);
    if (!t) return platform::Fail(fmt::format("{}: {}: {}", where, name, t.error().Text()));
    out.emplace(name, std::move(*t));
  }
  return out;
}

Response html(std::string body) {
  Response r;
  r.status = 200;
  r.SetHeader("Content-Type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

// The names of {{>name}} includes and of values drawn unescaped.
struct Tags {
  std::vector<std::string> includes;
  std::vector<std::string> unescaped;
  bool delimiters = false;
};

// A text of blanks alone becomes empty.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// Looks at the character after each {{ to sort the tags: "{{> card }}" gives the include "card",
// and both "{{{x}}}" and "{{&x}}" give the unescaped value "x". Plain values and sections are
// passed over. It expects text that already parsed, as an unclosed tag would take in the rest of
// the text as its name.
Tags scanTags(std::string_view text) {
  Tags t;
  std::size_t at = 0;
  while ((at = text.find("{{", at)) != std::string_view::npos) {
    at += 2;
    if (at >= text.size()) break;
    const char c = text[at];
    if (c == '{') {
      const auto end = text.find("}}}", at);
      t.unescaped.push_back(trimmed(text.substr(at + 1, end - at - 1)));
    } else if (c == '&') {
      const auto end = text.find("}}", at);
      t.unescaped.push_back(trimmed(text.substr(at + 1, end - at - 1)));
    } else if (c == '>') {
      const auto end = text.find("}}", at);
      t.includes.push_back(trimmed(text.substr(at + 1, end - at - 1)));
    } else if (c == '=') {
      t.delimiters = true;
    }
  }
  return t;
}

// In the shared set, "content" is left to each page.
// Checks the fragments of check, whose includes must be in set.
platform::Result<void> checkSet(const Fragments& check, const Fragments& set, std::string_view where, bool shared) {
  for (const auto& [name, text] : check) {
    // This parse serves only to check the syntax; pages are drawn from the Template that
    // compileAll makes. It comes before scanTags, which relies on closed tags.
    mst::mustache tmpl(text);
    if (!tmpl.is_valid()) return platform::Fail(fmt::format("{}: {}: {}", where, name, tmpl.error_message()));
    const Tags tags = scanTags(text);
    // scanTags knows only the {{ form, so a fragment that changed its delimiters could hold
    // includes and unescaped values the checks below never see.
    if (tags.delimiters) return platform::Fail(fmt::format("{}: {}: delimiters may not change", where, name));
    for (const std::string& u : tags.unescaped) {
      // Unescaped drawing is tied to the name: the ending marks, in the template itself, a value
      // that is meant to go out as it is.
      if (!endsWith(u, kTrustedNameEnd)) {
        return platform::Fail(fmt::format("{}: {}: {:?} is drawn unescaped", where, name, u));
      }
    }
    for (const std::string& inc : tags.includes) {
      if (shared && inc == "content") continue;
      if (!set.contains(inc)) return platform::Fail(fmt::format("{}: {}: no fragment {:?}", where, name, inc));
    }
  }
  return {};
}

// "web/static/a.css" gives "web", "static" and "a.css"; an empty path gives one empty part. The
// parts point into path, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

View::View(std::int64_t n) : View(Kind::kText) {
  // The longest value, the lowest 64-bit number, takes 20 characters, so to_chars can't run out of
  // room here.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  setText(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  // Digits and a minus sign never need escaping.
  plain_ = true;
}

namespace {

using sharedView = std::shared_ptr<const View>;

}  // namespace

// Two to a cache line, so that a list's items and a record's members are
// walked through few.
static_assert(sizeof(void*) != 8 || sizeof(View) == 32);

View::View(const View& o) : View() {
  // A copy takes the heap, as a kept view may be copied into a request.
  room_ = std::pmr::new_delete_resource();
  heap_ = true;
  kind_ = o.kind_;
  flag_ = o.flag_;
  plain_ = o.plain_;
  mustWalk_ = o.mustWalk_;
  if (o.shared_) {
    // A copy of a shared view only adds a count on the same view; its contents are not walked.
    data_ = new sharedView(*static_cast<const sharedView*>(o.data_));
    shared_ = true;
    return;
  }
  if (kind_ == Kind::kText || kind_ == Kind::kTrusted) {
    setText(o.text());
  } else if (kind_ == Kind::kList) {
    for (const View& item : o.items()) Add(View(item));
  } else if (kind_ == Kind::kRecord) {
    // The names in o are already distinct, as Set replaces a member of the same name, so the
    // search that Set does is left out.
    for (const Member& m : o.members()) (void)addMember(MemberName(m.first), m.second);
  }
}

View& View::operator=(View&& o) noexcept {
  if (this == &o) return *this;
  // The old contents go back through the old room_, so this must come before room_ changes. The
  // new room_ and heap_ then have to be those of o, because the block taken over was allocated
  // there.
  release();
  room_ = o.room_;
  heap_ = o.heap_;
  steal(o);
  return *this;
}

View& View::operator=(const View& o) {
  // The copy is finished before this view is touched, so a failed allocation leaves it as it was.
  // The result lives on the heap, like any copy.
  if (this != &o) *this = View(o);
  return *this;
}

// Leaves o an empty record that owns nothing, so releasing it later frees nothing. room_ and heap_
// are not taken over here; the caller must see to them, or the block would be given back to the
// wrong place.
void View::steal(View& o) noexcept {
  data_ = std::exchange(o.data_, nullptr);
  size_ = std::exchange(o.size_, 0);
  cap_ = std::exchange(o.cap_, 0);
  kind_ = std::exchange(o.kind_, Kind::kRecord);
  flag_ = std::exchange(o.flag_, false);
  plain_ = std::exchange(o.plain_, false);
  mustWalk_ = std::exchange(o.mustWalk_, false);
  shared_ = std::exchange(o.shared_, false);
}

// Gives back what the view owns and leaves an empty record in the same room. A heap view returns
// each block with the size it was allocated with: cap_ elements for lists and records, size_ bytes
// for a text. A view in a request's room returns no blocks, and walks its items or members only if
// mustWalk_ says that one of them, at some depth, needs its destructor run.
void View::release() noexcept {
  const bool heap = heap_;
  if (shared_) {
    delete static_cast<sharedView*>(data_);
  } else if (!heap && !mustWalk_) {
    // The room gives all of it back at once, and nothing in it holds a
    // count on a shared view or a block of the heap.
  } else if (kind_ == Kind::kList) {
    auto* items = static_cast<View*>(data_);
    for (std::uint32_t i = 0; i < size_; ++i) items[i].~View();
    if (heap && data_ != nullptr) room_->deallocate(data_, cap_ * sizeof(View), alignof(View));
  } else if (kind_ == Kind::kRecord) {
    auto* members = static_cast<Member*>(data_);
    for (std::uint32_t i = 0; i < size_; ++i) {
      // In a heap view every name that isn't empty is a copy made by claimMember, so it is freed
      // here, before the member that points to it is destroyed.
      if (heap && !members[i].first.empty()) {
        room_->deallocate(const_cast<char*>(members[i].first.data()), members[i].first.size(), 1);
      }
      members[i].~Member();
    }
    if (heap && data_ != nullptr) {
      room_->deallocate(data_, cap_ * (sizeof(Member) + sizeof(NameKey)), alignof(Member));
    }
  } else if (heap && data_ != nullptr) {  // a text's bytes
    room_->deallocate(data_, size_, 1);
  }
  data_ = nullptr;
  size_ = cap_ = 0;
  kind_ = Kind::kRecord;
  flag_ = plain_ = mustWalk_ = shared_ = false;
}

// Expects a view without contents, as it doesn't free what data_ held. An empty text allocates
// nothing and leaves data_ null, which release() checks for. The length is limited because size_
// has 32 bits.
void View::setText(std::string_view text) {
  if (text.empty()) return;
  if (text.size() > UINT32_MAX) throw std::length_error("a view's text of more than 4 GiB");
  auto* bytes = static_cast<char*>(room_->allocate(text.size(), 1));
  std::memcpy(bytes, text.data(), text.size());
  data_ = bytes;
  size_ = static_cast<std::uint32_t>(text.size());
}

// Makes room for one more member, stores its key and returns the name the member is to keep. size_
// is not raised here, so if copying the name throws, the slot still counts as free.
std::string_view View::claimMember(const MemberName& key) {
  grow();
  keys()[size_] = key.key();
  // A lasting name needs no copy in a request's room. Other names are copied, since the caller's
  // text may be gone before the view is drawn.
  const std::string_view name = key.text();
  // A heap view gives its names back one by one, so it keeps copies of all.
  if (name.empty() || (key.lasting() && !heap_)) return name;
  auto* bytes = static_cast<char*>(room_->allocate(name.size(), 1));
  std::memcpy(bytes, name.data(), name.size());
  return {bytes, name.size()};
}

namespace {

// Moves n elements of type T to fresh, uninitialised room.
template <class T>
void relocate(void* from, void* to, std::uint32_t n) {
  auto* src = static_cast<T*>(from);
  auto* dst = static_cast<T*>(to);
  for (std::uint32_t i = 0; i < n; ++i) {
    ::new (&dst[i]) T(std::move(src[i]));
    // Each source is destroyed as soon as it is moved, so the old block can be given back without
    // another walk.
    src[i].~T();
  }
}

}  // namespace

// Doubles the room when it is full: 8, 16, 32 and so on, so the ninth item moves the first eight
// to a block of 16. Pointers to items or members don't survive this. In a request's room the old
// block simply stays until the room closes.
void View::grow() {
  if (size_ < cap_) return;
  // Most records have a handful of members and most lists a few items: room
  // for them at once spares the first few regrowths.
  const std::uint32_t cap = cap_ == 0 ? 8 : cap_ * 2;
  if (kind_ == Kind::kList) {
    void* fresh = room_->allocate(cap * sizeof(View), alignof(View));
    relocate<View>(data_, fresh, size_);
    if (data_ != nullptr && heap_) room_->deallocate(data_, cap_ * sizeof(View), alignof(View));
    data_ = fresh;
  } else {
    // A record is one block: cap members, then cap keys. Keeping the keys together lets get()
    // search them without touching the members.
    constexpr std::size_t kEach = sizeof(Member) + sizeof(NameKey);
    void* fresh = room_->allocate(cap * kEach, alignof(Member));
    relocate<Member>(data_, fresh, size_);
    if (size_ > 0) {
      // The keys start behind the last member slot, so their place depends on the capacity. They
      // are copied while data_ and cap_ still describe the old block, which keys() reads.
      std::memcpy(reinterpret_cast<NameKey*>(static_cast<Member*>(fresh) + cap), keys(), size_ * sizeof(NameKey));
    }
    if (data_ != nullptr && heap_) room_->deallocate(data_, cap_ * kEach, alignof(Member));
    data_ = fresh;
  }
  cap_ = cap;
}

// Tells whether text can be drawn as it stands, without any of the five characters HTML escapes.
// An empty text can.
bool View::plainHTML(std::string_view text) {
  static constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
    return t;
  }();
  for (const char c : text) {
    // The cast matters where char is signed: a byte of a UTF-8 letter would otherwise be a
    // negative index. Such bytes count as plain.
    if (kEscaped[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

View View::List() { return View(Kind::kList); }

// Takes over the items in one block of exactly their number, with no regrowth. An empty vector
// gives a list without a block.
View View::List(std::vector<View> items) {
  View v(Kind::kList);
  if (items.empty()) return v;
  v.data_ = v.room_->allocate(items.size() * sizeof(View), alignof(View));
  v.cap_ = static_cast<std::uint32_t>(items.size());
  auto* to = static_cast<View*>(v.data_);
  for (View& item : items) {
    // Asked before the move, which leaves the item empty and its flags cleared.
    v.mustWalk_ = v.mustWalk_ || v.walks(item);
    ::new (&to[v.size_++]) View(std::move(item));
  }
  return v;
}

// Keeps the text only if it starts with one of the two prefixes and the rest is made of base64
// characters. Anything else, such as an https address or an image of another type, gives an empty
// trusted view rather than an error, so the page draws nothing there.
View View::Trusted(std::string data_url) {
  View v(Kind::kTrusted);
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/svg+xml;base64,"}) {
    if (data_url.rfind(prefix, 0) == 0 && base64Text(std::string_view(data_url).substr(prefix.size()))) {
      v.setText(data_url);
      return v;
    }
  }
  return v;
}

// Holds a count on the view instead of copying it, so one kept view can serve many requests. A
// null pointer gives an empty record.
View View::Shared(std::shared_ptr<const View> shared) {
  View v;
  if (!shared) return v;
  // A shared view of a shared view reads the first one directly.
  if (shared->shared_) shared = *static_cast<const sharedView*>(shared->data_);
  v.data_ = new sharedView(std::move(shared));
  v.shared_ = true;
  return v;
}

View&& View::Set(const MemberName& key, View v) && {
  static_cast<View&>(*this).Set(key, std::move(v));
  return std::move(*this);
}

// Only for a view that is not shared: get() follows a shared view to its target, and the result
// would then let a caller change contents that others read. Set makes sure of that before it asks.
View* View::memberNamed(const MemberName& key) {
  return const_cast<View*>(static_cast<const View&>(*this).get(key.key(), key.text()));
}

View& View::Set(const MemberName& key, View v) & {
  // A shared view is never changed through its holder: the count is dropped and a fresh record
  // begun, without the shared members. A text or list loses its contents in the same way.
  if (shared_ || kind_ != Kind::kRecord) *this = View();
  // Noted before v is moved from, and never taken back when a member is replaced. That can cost a
  // needless walk in release() but never leaves out a needed one.
  mustWalk_ = mustWalk_ || walks(v);
  if (View* m = memberNamed(key)) {
    *m = std::move(v);
    return *this;
  }
  (void)addMember(key, std::move(v));
  return *this;
}

View& View::Add(View item) & {
  // As in Set, contents of another kind and shared ones are dropped, not converted.
  if (shared_ || kind_ != Kind::kList) *this = View(Kind::kList);
  mustWalk_ = mustWalk_ || walks(item);
  grow();
  ::new (static_cast<View*>(data_) + size_) View(std::move(item));
  // Counted only once the item stands in its slot.
  ++size_;
  return *this;
}

// Searches in the order of adding and returns null for a missing name or a view that isn't a
// record. The pointer holds until the record grows or is released.
const View* View::get(const NameKey& key, std::string_view name) const {
  const View& s = self();
  if (s.kind_ != Kind::kRecord) return nullptr;
  const NameKey* keys = s.keys();
  const auto* members = static_cast<const Member*>(s.data_);
  for (std::uint32_t i = 0; i < s.size_; ++i) {
    // Equal keys settle the match when the key holds the whole name; otherwise two names can share
    // a key and the texts are compared too.
    if (keys[i] == key && (key.whole() || members[i].first == name)) return &members[i].second;
  }
  return nullptr;
}

namespace {

// A room's first buffer (the dashboard's view model fits), and the most one
// grows to; what a larger page needs past it comes from the heap.
constexpr std::size_t kRoomFirst = std::size_t{96} << 10;
constexpr std::size_t kRoomMost = std::size_t{256} << 10;
// Rooms kept for the next requests; more are freed when they close.
constexpr std::size_t kIdleRooms = 8;

// The heap, counting what a room had to take from it past its buffer.
class overflow final : public std::pmr::memory_resource {
 public:
  // Never lowered when memory is given back, so it can still be read after the room was released.
  // It counts the blocks the room asked for, which may be larger than what the views used.
  std::size_t taken = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    taken += bytes;
    return std::pmr::new_delete_resource()->allocate(bytes, align);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  }
  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

struct drawRoom::Room {
  explicit Room(std::size_t size)
      : bytes(std::make_unique_for_overwrite<std::byte[]>(size)), mono(bytes.get(), size, &heap), size(size) {}

  // The order of these members matters: mono is built on bytes and heap, and being declared after
  // them it is also destroyed before them.
  std::unique_ptr<std::byte[]> bytes;
  overflow heap;
  std::pmr::monotonic_buffer_resource mono;
  const std::size_t size;
};

namespace {

// The rooms no request holds; a request takes one and gives it back.
struct idleRooms {
  std::mutex mu;
  std::vector<std::unique_ptr<drawRoom::Room>> rooms;  // guarded by mu
};

idleRooms& roomPool() {
  static idleRooms* pool = new idleRooms;  // never destroyed: tasks may close rooms at exit
  return *pool;
}

}  // namespace

// Makes a room current for the views built while this object lives. If one is current already,
// this object holds none and its destructor does nothing, so only the outermost one opens and
// closes the room.
drawRoom::drawRoom() {
  if (detail::viewRoom != nullptr) return;
  {
    idleRooms& pool = roomPool();
    std::lock_guard lock(pool.mu);
    // Takes the room given back last. The lock covers only this step; a new room is allocated
    // after it is released.
    if (!pool.rooms.empty()) {
      room_ = std::move(pool.rooms.back());
      pool.rooms.pop_back();
    }
  }
  if (!room_) room_ = std::make_unique<Room>(kRoomFirst);
  detail::viewRoom = &room_->mono;
}

// Views built in the room must be gone by now, as their memory is reused by the next request.
drawRoom::~drawRoom() {
  if (!room_) return;
  // Cleared first, so that no new view starts in a room being emptied.
  detail::viewRoom = nullptr;
  room_->mono.release();
  // A request that outgrew the buffer gets one that would have held it the
  // next time.
  if (room_->heap.taken > 0) {
    // A room of 96 KiB that took 40 KiB from the heap is replaced by one of 136 KiB; past 256 KiB
    // the size stays at the limit. The new room also starts with nothing counted as taken.
    room_ = std::make_unique<Room>(std::min(kRoomMost, room_->size + room_->heap.taken));
  }
  idleRooms& pool = roomPool();
  std::lock_guard lock(pool.mu);
  // When the pool is full, room_ keeps the room and frees it after the lock has been released.
  if (pool.rooms.size() < kIdleRooms) pool.rooms.push_back(std::move(room_));
}

std::size_t freeIdleRooms() {
  std::vector<std::unique_ptr<drawRoom::Room>> rooms;  // freed outside the lock
  idleRooms& pool = roomPool();
  // Declared after rooms, so it is released before they are freed. Rooms held by running requests
  // are not in the pool and stay as they are.
  std::lock_guard lock(pool.mu);
  rooms.swap(pool.rooms);
  return rooms.size();
}

// Nothing is put between args and dirArg, so dirArg has to bring its own leading space; when it is
// empty, the command ends with args.
std::string page::Cmd(std::string_view args) const { return fmt::format("{} {}{}", Command, args, dirArg); }

// "{{!define card}}X{{!end}}" gives the fragment "card" with the text "X", line breaks inside
// kept. Text outside the definitions is ignored. Definitions don't nest: a fragment ends at the
// first end mark after its opening.
platform::Result<Fragments> splitFragments(std::string_view file, std::string_view text) {
  constexpr std::string_view kDefine = "{{!define ";
  constexpr std::string_view kEnd = "{{!end}}";
  Fragments out;
  std::size_t at = 0;
  while ((at = text.find(kDefine, at)) != std::string_view::npos) {
    const auto close = text.find("}}", at);
    if (close == std::string_view::npos) return platform::Fail(fmt::format("{}: unclosed define", file));
    const std::string name = trimmed(text.substr(at + kDefine.size(), close - at - kDefine.size()));
    const auto end = text.find(kEnd, close);
    if (end == std::string_view::npos) return platform::Fail(fmt::format("{}: {:?} has no end", file, name));
    if (!out.emplace(name, std::string(text.substr(close + 2, end - close - 2))).second) {
      return platform::Fail(fmt::format("{}: {:?} is defined twice", file, name));
    }
    at = end + kEnd.size();
  }
  return out;
}

// A short name for the state of the static files: any change to a path or to contents gives
// another hash, of which 10 hex digits are kept.
std::string assetVersion(std::span<const EmbeddedFile> files) {
  std::vector<const EmbeddedFile*> statics;
  for (const EmbeddedFile& f : files) {
    if (f.path.rfind("web/static/", 0) == 0) statics.push_back(&f);
  }
  // A folder's entries in byte order of their names, each folder walked
  // where it stands: the order of the paths' component lists.
  std::sort(statics.begin(), statics.end(),
            [](const EmbeddedFile* a, const EmbeddedFile* b) { return components(a->path) < components(b->path); });
  // Each file is preceded by its path and size, so bytes can't shift from one file to the next and
  // leave the hash the same. Comparing by components puts "a/x" before "a-b", where comparing
  // whole paths would put it after, as - sorts below /.
  platform::Sha256 h;
  for (const EmbeddedFile* f : statics) {
    const std::string head = fmt::format("{} {}\n", f->path, f->data.size());
    h.Write({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
    h.Write({reinterpret_cast<const std::uint8_t*>(f->data.data()), f->data.size()});
  }
  const auto sum = h.Sum();
  return platform::HexEncode(sum).substr(0, 10);
}

platform::Result<Server::templates> Server::templates::Load(std::span<const EmbeddedFile> files) {
  templates t;
  std::map<std::string, std::string_view, std::less<>> pageFiles;
  for (const EmbeddedFile& f : files) {
    // The search starts behind the four characters of "web/", so files in deeper folders are
    // skipped along with the static ones.
    if (f.path.rfind("web/static/", 0) == 0 || f.path.find('/', 4) != std::string_view::npos) continue;
    const std::string_view base = f.path.substr(4);
    if (base == "layout.html" || base == "parts.html" || base == "dashboard.html" ||
        (base.rfind("parts-", 0) == 0 && endsWith(base, ".html"))) {
      auto frags = splitFragments(f.path, f.data);
      if (!frags) return platform::Fail(frags.error());
      for (auto& [n, text] : *frags) {
        if (!t.base.emplace(n, std::move(text)).second) {
          return platform::Fail(fmt::format("{}: {:?} is defined twice", f.path, n));
        }
      }
    } else if (base.rfind("page-", 0) == 0 && endsWith(base, ".html")) {
      // Cuts the five characters of "page-" and the five of ".html": "page-device.html" is kept as
      // "device". Pages wait until the loop is done, as they need the complete shared set whatever
      // the order of the files.
      pageFiles.emplace(std::string(base.substr(5, base.size() - 10)), f.data);
    }
  }
  if (auto r = checkSet(t.base, t.base, "web", true); !r) return platform::Fail(r.error());
  auto shared = compileAll(t.base, "web");
  if (!shared) return platform::Fail(shared.error());
  t.compiledBase = std::move(*shared);
  for (const auto& [name, text] : pageFiles) {
    const std::string file = "page-" + name + ".html";
    auto frags = splitFragments(file, text);
    if (!frags) return platform::Fail(frags.error());
    Fragments set = t.base;
    // A page's fragment replaces a shared one of the same name, for this page only.
    for (const auto& [n, body] : *frags) set[n] = body;
    // The shared fragments are checked once above; a page adds only its own,
    // and the "content" the layout includes.
    if (auto r = checkSet(*frags, set, file, false); !r) return platform::Fail(r.error());
    // The shared check let the layout's include of "content" pass, so its presence is settled here
    // for each page, at load time rather than on the first request.
    if (!set.contains("content")) return platform::Fail(fmt::format("{}: no fragment \"content\"", file));
    auto own = compileAll(*frags, file);
    if (!own) return platform::Fail(own.error());
    t.compiledPages.emplace(name, std::move(*own));
    t.pages.emplace(name, std::move(set));
  }
  t.asset = assetVersion(files);
  return t;
}

// Works on its own copy of p: the fields that come from the configuration are filled in here,
// whatever the caller put there. A page name without templates, or a failed drawing, gives a plain
// 500.
Response Server::render(std::string_view name, page p) const {
  p.Name = cfg_.Name;
  p.Version = cfg_.Version;
  p.Command = cfg_.Command;
  p.dirArg = cfg_.DirArg;
  p.Page = std::string(name);
  p.CanRestart = static_cast<bool>(cfg_.Restart);
  p.Boot = boot_;
  if (p.Nav) {
    const auto [values, pending] = next();
    p.Pending = pending;
    // The settings page carries the update card instead.
    if (cfg_.Update && name != "settings") {
      UpdateInfo u = updateInfo(cfg_.Update, values);
      if (u.On && u.Newer) p.Update = std::move(u);
    }
  }
  const auto own = tpl_->compiledPages.find(name);
  if (own == tpl_->compiledPages.end()) return Response::Text(500, fmt::format("no page {}\n", name));

  View v;
  v.Set("Title", p.Title)
      .Set("Page", p.Page)
      .Set("Name", p.Name)
      .Set("Version", p.Version)
      .Set("Nav", p.Nav)
      .Set("Flash", p.Flash)
      .Set("HasFlash", !p.Flash.empty())  // an empty text still opens a section
      .Set("Error", p.Error)
      .Set("HasError", !p.Error.empty())
      .Set("Pending", p.Pending)
      .Set("CanRestart", p.CanRestart)
      .Set("Restarting", p.Restarting)
      .Set("Boot", p.Boot)
      .Set("Command", p.Command)
      .Set("Asset", asset())
      .Set("Data", std::move(p.Data));
  // The navigation entry of this page, as "Current.devices" and so on.
  std::string current = p.Page;
  // Pages without an entry of their own light up their parent's: "device" sets Current.devices.
  // The section opens by member name, so the value is just true.
  if (current == "device") current = "devices";
  if (current == "file") current = "settings";
  v.Set("Current", View().Set(current.empty() ? std::string("none") : current, true));
  // What the next start brings in: the saved settings, then each change the
  // pages saved since this start.
  std::vector<View> waiting;
  // Only this line depends on p.Pending; the changes listed after it need the navigation.
  if (p.Pending) waiting.emplace_back("Settings saved in the wizard or on Settings");
  if (p.Nav) {
    for (const std::string& w : waitingForStart()) waiting.emplace_back(w);
  }
  // HasWaiting is worked out before the list is moved away, as the first call of the chain is
  // complete before the second one's arguments are evaluated.
  v.Set("HasWaiting", !waiting.empty()).Set("Waiting", View::List(std::move(waiting)));
  if (p.Page == "wizard") v.Set("RestartNext", "/wizard?step=pair");
  else v.Set("RestartNext", "/");
  if (p.Update) v.Set("Update", View().Set("Latest", p.Update->Latest).Set("Current", p.Update->Current));

  // The page's own fragments go with the shared ones, so that the shared layout finds this page's
  // "content".
  auto out = draw(TemplateSet{&own->second, &tpl_->compiledBase}, "layout", v);
  if (!out) {
    cfg_.Logf(fmt::format("ui: {}: {}", name, out.error().Text()));
    return Response::Text(500, "the page couldn't be drawn\n");
  }
  return html(std::move(*out));
}

// Draws a single fragment without the layout. Only shared fragments can be named here; one defined
// in a page file isn't found and gives the 500.
Response Server::part(std::string_view name, const View& data) const {
  auto out = draw(TemplateSet{nullptr, &tpl_->compiledBase}, name, data);
  if (!out) {
    cfg_.Logf(fmt::format("ui: {}: {}", name, out.error().Text()));
    return Response::Text(500, "the part couldn't be drawn\n");
  }
  return html(std::move(*out));
}

}  // namespace brivanta::ui
