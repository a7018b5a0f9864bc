/*
 * Runs FileStore against real files in a temporary directory and checks both what the calls return
 * and what ends up on disk. The fixture gives each test its own path, helpers to plant a file, and
 * helpers to read it back as text, JSON or inode number. Tests plant or create a file, open a
 * store, change it, and often open a second store on the same path to prove that the change was
 * saved. The inode shows whether a write took place at all.
 */
#include "pellow/identity/file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pellow/pair/crypto.h"
#include "platform/file.h"
#include "platform/hex.h"
#include "platform/json.h"

namespace pellow::identity {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// RFC 8032 section 7.1, TEST 1: a seed and its public key.
const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Expected as the second half of the private key that is derived from the seed above.
const char* kPubHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// SetUp leaves the store's own directory unmade, so a test must either plant a file with Write or
// let the store create the directory.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("file_store_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process ID may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // "bridge" does not exist yet, which makes the first save go through the creation of missing
    // directories.
    path_ = (dir_ / "bridge" / "hap.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read() const { return platform::ReadFile(path_).value(); }
  platform::json::Json Doc() const { return platform::json::Parse(Read()).value(); }
  // A save renames a new file into place, which changes the inode. An equal number before and
  // after a call therefore means that nothing was written, which comparing the text could not
  // show.
  ino_t Inode() const {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return st.st_ino;
  }
  void Write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    ASSERT_TRUE(platform::WriteFileAtomic(path_, text).has_value());
  }
  // A store file with the RFC 8032 seed and the given pairings text.
  void WriteKnown(const std::string& pairings = "null", const std::string& extra = "") {
    // extra is placed inside the object right after the pairings, so it has to begin with a comma.
    // Without it the record has no config or configHash, and the store starts from 0 and an empty
    // hash.
    const auto seed = platform::HexDecode(kSeedHex).value();
    Write(R"({"id": "3C:0F:A1:52:7E:D4", "seed": ")" + platform::json::Base64(seed) + R"(", "pairings": )" + pairings +
          extra + "}");
  }
  // Records a failure but cannot stop the calling test, so callers that go on to use the store
  // assert the pointer first.
  std::unique_ptr<FileStore> Open() {
    auto s = OpenFileStore(path_);
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  // Names everything beside hap.json, which is where an abandoned temporary file would show up.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
      if (e.path().filename() != "hap.json") out.push_back(e.path().filename().string());
    }
    return out;
  }

  fs::path dir_;
  std::string path_;
};

// Fills all 32 key bytes with one value, so pairings with different key arguments compare unequal.
pair::Pairing P(const std::string& id, bool admin = true, std::uint8_t key = 1) { return {id, Bytes(32, key), admin}; }

TEST_F(FileStoreTest, NewIdentityIsWrittenOwnerOnlyAndReadBack) {
  // Fixed random bytes: six for the ID, then the 32-byte seed.
  std::vector<std::uint8_t> draws = {0x3c, 0x0f, 0xa1, 0x52, 0x7e, 0xd4};
  const auto seed = platform::HexDecode(kSeedHex).value();
  draws.insert(draws.end(), seed.begin(), seed.end());
  std::size_t at = 0;
  // The store asks for 6 + 32 = 38 bytes, exactly what draws holds. If the seed were drawn first,
  // both the ID and the seed expected below would differ.
  auto rand = [&](std::span<std::uint8_t> out) -> platform::Result<void> {
    for (auto& b : out) b = draws[at++];
    return {};
  };
  auto s = OpenFileStore(path_, rand);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->AccessoryID(), "3C:0F:A1:52:7E:D4");
  // Compares the whole text, which pins the key order, the indent of two, the null for no pairings
  // and the final newline.
  EXPECT_EQ(Read(), "{\n"
                    "  \"id\": \"3C:0F:A1:52:7E:D4\",\n"
                    "  \"seed\": \"" + platform::json::Base64(seed) + "\",\n"
                    "  \"pairings\": null,\n"
                    "  \"config\": 0,\n"
                    "  \"configHash\": \"\"\n"
                    "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the missing directory is made owner-only";

  const auto key = (*s)->PrivateKey();
  // The private key is 64 bytes: the seed followed by the public key.
  EXPECT_EQ(platform::HexEncode(key), std::string(kSeedHex) + kPubHex) << "RFC 8032 key generation";

  // The second store has no fixed random source, so equal values can only come from the file.
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->AccessoryID(), "3C:0F:A1:52:7E:D4");
  EXPECT_EQ(again->PrivateKey(), key);
}

TEST_F(FileStoreTest, RandomIdentity) {
  auto s = Open();
  ASSERT_TRUE(s);
  const std::string id = s->AccessoryID();
  ASSERT_EQ(id.size(), 17u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Every third character is a separator: indexes 2, 5, 8, 11 and 14.
    if (i % 3 == 2) {
      EXPECT_EQ(id[i], ':');
    } else {
      // isxdigit also accepts a to f, so lower case is excluded separately; digits are not lower
      // case and pass.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::islower(static_cast<unsigned char>(id[i])));
    }
  }
  // The key signs what its public half verifies.
  const auto key = s->PrivateKey();
  const Bytes msg = {1, 2, 3};
  auto sig = pair::SignEd25519(key, msg);
  ASSERT_TRUE(sig.has_value());
  // The public key is the second half of the 64 bytes.
  EXPECT_TRUE(pair::VerifyEd25519(std::span(key).subspan(32), msg, *sig));
  EXPECT_EQ(Open()->PrivateKey(), key);
}

// Each row is planted as the file's text and opened. The rows cover both sides of the identity
// check: lengths of 31 and 16 are refused, while any 17 characters are accepted as an ID.
TEST_F(FileStoreTest, BadFiles) {
  const auto seed = platform::HexDecode(kSeedHex).value();
  const std::string seed64 = platform::json::Base64(seed);
  const std::string seed31 = platform::json::Base64(std::span(seed).first(31));
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // empty: opens
  };
  const Case cases[] = {
      {"seed of 31 bytes", R"({"id": "3C:0F:A1:52:7E:D4", "seed": ")" + seed31 + R"("})", path_ + ": no accessory identity"},
      {"ID of 16 characters", R"({"id": "3C:0F:A1:52:7E:D", "seed": ")" + seed64 + R"("})", path_ + ": no accessory identity"},
      {"no identity at all", "{}", path_ + ": no accessory identity"},
      {"ID of 17 arbitrary characters", R"({"id": "not an accessory!", "seed": ")" + seed64 + R"("})", ""},
      {"keys in other letter case, unknown keys", R"({"ID": "3C:0F:A1:52:7E:D4", "Seed": ")" + seed64 + R"(", "x": [1]})", ""},
      {"empty pairing list", R"({"id": "3C:0F:A1:52:7E:D4", "seed": ")" + seed64 + R"(", "pairings": []})", ""},
      {"not JSON", "{", path_ + ": "},
      {"seed not base64", R"({"id": "3C:0F:A1:52:7E:D4", "seed": "!!!!"})", path_ + ": illegal base64 data at input byte 0"},
      {"config not a number", R"({"id": "3C:0F:A1:52:7E:D4", "seed": ")" + seed64 + R"(", "config": "1"})", path_ + ": json: "},
      {"pairings not a list", R"({"id": "3C:0F:A1:52:7E:D4", "seed": ")" + seed64 + R"(", "pairings": 5})", path_ + ": json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    auto s = OpenFileStore(path_);
    if (c.want.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_TRUE((*s)->Pairings().empty());
      continue;
    }
    ASSERT_FALSE(s.has_value());
    // want is compared as a prefix, so rows that end in "json: " or just the path leave the rest
    // of the decoder's wording open.
    EXPECT_EQ(s.error().Text().substr(0, c.want.size()), c.want) << s.error().Text();
    EXPECT_EQ(Read(), c.text) << "a bad file is never replaced";
  }
  {
    SCOPED_TRACE("unreadable: a directory in the file's place");
    fs::remove(path_);
    // A directory exists but cannot be read as a file, so opening must report an error and not
    // create an identity.
    fs::create_directories(path_);
    auto s = OpenFileStore(path_);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(fs::is_directory(path_));
  }
}

TEST_F(FileStoreTest, PairingsAddReplaceRemove) {
  WriteKnown();
  auto s = Open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->AddPairing(P("a")));
  ASSERT_TRUE(s->AddPairing(P("b", false, 2)));
  // The third call reuses the ID "a", so the list must stay at two entries with "a" still first.
  ASSERT_TRUE(s->AddPairing(P("a", false, 3))) << "replaces in place";
  EXPECT_EQ(s->Pairings(), (std::vector<pair::Pairing>{P("a", false, 3), P("b", false, 2)}));
  EXPECT_EQ(s->Pairing("b"), P("b", false, 2));
  EXPECT_FALSE(s->Pairing("B").has_value()) << "exact match only";

  const auto doc = Doc();
  ASSERT_EQ(doc["pairings"].size(), 2u);
  EXPECT_EQ(doc["pairings"][0]["id"], "a");
  EXPECT_EQ(doc["pairings"][0]["publicKey"], platform::json::Base64(Bytes(32, 3)));
  EXPECT_EQ(doc["pairings"][0]["admin"], false);

  auto copy = s->Pairings();
  copy.clear();
  EXPECT_EQ(s->Pairings().size(), 2u) << "callers get copies";

  // Taken after the last real save, as each of those changes the inode.
  const ino_t before = Inode();
  ASSERT_TRUE(s->RemovePairing("ghost"));
  EXPECT_EQ(Inode(), before) << "removing an unknown ID writes nothing";

  ASSERT_TRUE(s->RemovePairing("a"));
  ASSERT_TRUE(s->RemovePairing("b"));
  EXPECT_NE(Read().find("\"pairings\": []"), std::string::npos) << "right after the last removal: an empty list";
  // Any later save will do here; a new hash forces one without touching the pairings.
  ASSERT_TRUE(s->ConfigNumber("h").has_value());
  EXPECT_NE(Read().find("\"pairings\": null"), std::string::npos) << "afterwards null again";

  // Survives a restart.
  ASSERT_TRUE(s->AddPairing(P("c")));
  EXPECT_EQ(Open()->Pairings(), std::vector<pair::Pairing>{P("c")});
}

// IDs p0 to p15 fill the store. The next one must fail and leave both file and memory unchanged,
// while replacing a stored one must still work.
TEST_F(FileStoreTest, AtMostSixteenPairings) {
  WriteKnown();
  auto s = Open();
  ASSERT_TRUE(s);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(s->AddPairing(P("p" + std::to_string(i))));
  const std::string saved = Read();
  auto r = s->AddPairing(P("p16"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrTooManyPairings));
  EXPECT_EQ(r.error().Text(), "hap: too many pairings");
  EXPECT_EQ(Read(), saved);
  EXPECT_EQ(s->Pairings().size(), 16u);

  ASSERT_TRUE(s->AddPairing(P("p7", false, 9))) << "a stored ID is replaced";
  // p7 was added eighth, so finding it at index 7 shows that the replacement kept its place.
  EXPECT_EQ(s->Pairings()[7], P("p7", false, 9));
}

// The first half follows one store from its first number over a restart; the table then plants
// stored numbers that ordinary calls would not reach quickly or at all.
TEST_F(FileStoreTest, ConfigNumber) {
  WriteKnown();
  auto s = Open();
  ASSERT_TRUE(s);
  // The stored hash is empty too, so only the stored 0 makes this call count up.
  EXPECT_EQ(s->ConfigNumber(""), 1) << "a new store's first number is 1, even for the empty hash";
  const ino_t before = Inode();
  EXPECT_EQ(s->ConfigNumber(""), 1);
  EXPECT_EQ(Inode(), before) << "an unchanged hash writes nothing";
  EXPECT_EQ(s->ConfigNumber("h2"), 2);
  EXPECT_EQ(Doc()["config"], 2);
  EXPECT_EQ(Doc()["configHash"], "h2");
  EXPECT_EQ(Open()->ConfigNumber("h2"), 2) << "kept over a restart";

  struct Case {
    const char* name;
    std::int64_t stored;
    const char* storedHash;
    const char* hash;
    std::int64_t want;
  };
  const Case cases[] = {
      {"wraps after 65535", 65535, "old", "new", 1},
      {"stored 0 with the same hash", 0, "h", "h", 1},
      {"stored below 0 with the same hash", -5, "h", "h", -4},
      {"stored 7, same hash", 7, "h", "h", 7},
  };
  // Each row overwrites the file and opens its own store, because s still holds the state from
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds, for the first row, the tail: , "config": 65535, "configHash": "old".
    WriteKnown("null", R"(, "config": )" + std::to_string(c.stored) + R"(, "configHash": ")" + c.storedHash + "\"");
    auto t = Open();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ConfigNumber(c.hash), c.want);
  }
}

// Makes the last step of the save fail and checks that memory keeps the old pairing and that the
// temporary file is gone. Afterwards the path is cleared and the same store must be able to save
// again.
TEST_F(FileStoreTest, FailedSaveKeepsTheOldStateAndNoTemporaryFile) {
  WriteKnown(R"([{"id": "a", "publicKey": ")" + platform::json::Base64(Bytes(32, 1)) + R"(", "admin": true}])");
  auto s = Open();
  ASSERT_TRUE(s);
  // A non-empty directory in the file's place: the temporary file is written,
  // then cannot be renamed over it. (Permissions would not stop root.)
  fs::remove(path_);
  fs::create_directories(fs::path(path_) / "blocker");
  auto r = s->AddPairing(P("b"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("rename"), std::string::npos) << r.error().Text();
  EXPECT_EQ(s->Pairings(), std::vector<pair::Pairing>{P("a")});
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();

  // The blocking directory is still there, so this save fails as well and must not keep the number
  // or the hash.
  auto c = s->ConfigNumber("x");
  EXPECT_FALSE(c.has_value());
  fs::remove_all(path_);
  // Had the failed call been kept in memory, this would return 1 as well, but without writing; the
  // file check that follows tells the two apart.
  EXPECT_EQ(s->ConfigNumber("x"), 1);
  EXPECT_TRUE(fs::is_regular_file(path_)) << "the failed number was not kept, so this one is written";
}

// Four threads add four different IDs each, and 4 * 4 = 16 just fits the limit. If two changes
// started from the same copy, one would be lost and the count would fall short.
TEST_F(FileStoreTest, ConcurrentChanges) {
  WriteKnown();
  auto s = Open();
  ASSERT_TRUE(s);
  {
    // The threads join when this vector leaves its scope, so the checks after the block see
    // finished work.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 4; ++t) {
      tasks.emplace_back([&, t] {
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(s->AddPairing(P("t" + std::to_string(t) + "-" + std::to_string(i))));
        // Mixes another kind of change in, since it saves the whole state, pairings included.
        EXPECT_TRUE(s->ConfigNumber("h" + std::to_string(t)).has_value());
      });
    }
  }
  EXPECT_EQ(s->Pairings().size(), 16u);
  EXPECT_EQ(Open()->Pairings(), s->Pairings()) << "the file holds the last state";
}

}  // namespace
}  // namespace pellow::identity
