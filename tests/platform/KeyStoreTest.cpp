/*
 * Tests CKeyStore, a store of typed values in nested keys kept as a folder tree under a root: a
 * key is a folder and '\' separates key names. A value is a ".val" file whose first line names its
 * type. The tests cover typed reads and writes, malformed files read as missing, how names are
 * encoded, sorted enumeration that skips junk, deleting a subtree, and modes set by privacy
 * whatever the umask. Forked children killed at a given step of a hooked operation check that
 * creating and deleting a key is all or nothing. Other tests cover values written while a writer
 * is killed, entries that are not regular files, and the ".tmp-" and ".del-" leftovers that
 * RemoveTemporaries clears.
 */
#include "platform/KeyStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/KillAtStep.h"
#include "support/TempFolder.h"

namespace {

using Platform::CKeyStore;

// Each test gets a fresh temporary folder. CreateKey makes any missing parent keys, but
// CreateKeyWith does not, as ENOENT for "None\\k" shows.
struct KeyStoreTest : ::testing::Test {
  PvxTest::TempFolder temp;
  std::string root = temp / "registry";
  std::shared_ptr<CKeyStore> store = CKeyStore::Open(root);
};

// Keeps the permission and special bits only, and records a failure when stat fails.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(KeyStoreTest, TypedValuesReadBackOnlyAsTheirOwnType) {
  ASSERT_TRUE(store->CreateKey("").ok());
  // 0xFFFFFFFF, the largest dword, checks that the full 32-bit range reads back.
  ASSERT_TRUE(store->SetDword("", "level", 0xFFFFFFFFu).ok());
  // The type sits on the first line only, so a string value may itself contain newlines.
  ASSERT_TRUE(store->SetString("", "file", "line one\nline two").ok());
  ASSERT_TRUE(store->SetString("", "empty", "").ok());
  ASSERT_TRUE(store->SetMultiString("", "list", {"a", "", "c"}).ok());

  EXPECT_EQ(store->GetDword("", "level"), 0xFFFFFFFFu);
  EXPECT_EQ(store->GetString("", "file"), "line one\nline two");
  EXPECT_EQ(store->GetString("", "empty"), "");
  EXPECT_EQ(store->GetMultiString("", "list"), (std::vector<std::string>{"a", "", "c"}));
  // Wrong type: ignored as if missing.
  EXPECT_EQ(store->GetString("", "level"), std::nullopt);
  EXPECT_EQ(store->GetDword("", "file"), std::nullopt);
  EXPECT_EQ(store->GetDword("", "list"), std::nullopt);
  EXPECT_EQ(store->GetMultiString("", "file"), std::nullopt);
  EXPECT_EQ(store->GetDword("", "missing"), std::nullopt);
  // A rewrite may change the type.
  ASSERT_TRUE(store->SetString("", "level", "9").ok());
  // The stored type decides the read, not whether the text looks like a number.
  EXPECT_EQ(store->GetDword("", "level"), std::nullopt);
  // A multi_sz string cannot hold its separator.
  EXPECT_FALSE(store->SetMultiString("", "list", {std::string("a\0b", 3)}).ok());
}

TEST_F(KeyStoreTest, MalformedFilesReadAsMissing) {
  ASSERT_TRUE(store->CreateKey("").ok());
  const struct {
    const char* file;
    std::string content;
  } cases[] = {
      {"/a.val", "dword\n12x"}, {"/b.val", "dword\n"},     {"/c.val", "dword\n99999999999"},
      {"/d.val", "blob\nxx"},   {"/e.val", "no type line"}, {"/f.val", std::string("multi_sz\na\0b", 12)},
  };
  for (const auto& c : cases) {
    FILE* f = std::fopen((root + c.file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.content.data(), 1, c.content.size(), f);
    std::fclose(f);
    // The value name is the single letter after '/', e.g. "/c.val" gives "c".
    const std::string name = std::string(c.file).substr(1, 1);
    EXPECT_EQ(store->GetValue("", name), std::nullopt) << c.file;
  }
  // An administrator's hand-written dword with a line end is accepted.
  FILE* f = std::fopen((root + "/LogLevel.val").c_str(), "wb");
  std::fputs("dword\n9\n", f);
  std::fclose(f);
  // The trailing "\n" after 9 is accepted, unlike the "x" in "12x".
  EXPECT_EQ(store->GetDword("", "LogLevel"), 9u);
}

TEST_F(KeyStoreTest, AwkwardNamesStayInsideTheirKeyAndComeBackExactly) {
  // Separators, dot names, a traversal path, names differing only in case, non-ASCII, a backslash,
  // a percent sign, an empty name and a leading space. Each stores its own index, so two names
  // sharing a file would read back a wrong number.
  const std::vector<std::string> names = {"/",    "..",   ".",    "a/../../x", "Name", "name",
                                          "Zähler", "back\\slash", "%41", "", " lead", "日本"};
  ASSERT_TRUE(store->CreateKey("k").ok());
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(store->SetDword("k", names[i], static_cast<uint32_t>(i)).ok()) << names[i];
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(store->GetDword("k", names[i]), i) << names[i];
  }
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // Names come back decoded and sorted in std::sort byte order.
  EXPECT_EQ(store->EnumValues("k"), sorted);
  // Nothing was written outside the key's folder, and nothing in it is a folder.
  size_t files = 0;
  // Every regular file must sit directly in root/k, and there must be 12 of them, one per name.
  // This shows no name made a subfolder, escaped through "..", or shared a file with another name.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(e.path().parent_path().string(), root + "/k") << e.path();
    }
  }
  EXPECT_EQ(files, names.size());

  // Key names are encoded the same way; '\' separates keys, so empty components are refused.
  for (const char* key : {"..", "a/b", "Ü", ".hidden"}) {
    ASSERT_TRUE(store->CreateKey(std::string("k\\") + key).ok()) << key;
  }
  // Byte order: ".." before ".hidden" because '.' sorts below 'h', and "Ü" last because its UTF-8
  // bytes are above ASCII.
  EXPECT_EQ(store->EnumKeys("k"), (std::vector<std::string>{"..", ".hidden", "a/b", "Ü"}));
  // A doubled, leading or trailing backslash each makes an empty component.
  for (const char* bad : {"k\\\\x", "\\k", "k\\", "k\\x\\"}) {
    EXPECT_FALSE(store->CreateKey(bad).ok()) << bad;
  }
  EXPECT_FALSE(store->SetDword("k", std::string(200, '.'), 1).ok());  // file name too long
}

TEST_F(KeyStoreTest, EnumerationIsSortedAndSkipsForeignEntries) {
  // "a\\inner" makes a nested key, which is not listed at the root.
  for (const char* key : {"b", "a", "C", "a\\inner"}) ASSERT_TRUE(store->CreateKey(key).ok());
  ASSERT_TRUE(store->SetDword("", "z", 1).ok());
  ASSERT_TRUE(store->SetDword("", "Y", 1).ok());
  // Left-overs of a killed writer or a killed delete, and foreign files.
  for (const char* junk : {"/.tmp-abc123", "/notes.txt", "/bad%zz.val", "/%41.val"}) {
    FILE* f = std::fopen((root + junk).c_str(), "w");
    std::fclose(f);
  }
  std::filesystem::create_directories(root + "/.del-xyz/k");
  // Uppercase sorts first ("C" < "a", "Y" < "z"). The temp file, the .del- folder and the
  // hand-made files are not listed.
  EXPECT_EQ(store->EnumKeys(""), (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_EQ(store->EnumValues(""), (std::vector<std::string>{"Y", "z"}));
  // A missing key gives nullopt, while an existing key with no subkeys gives an empty list.
  EXPECT_EQ(store->EnumKeys("missing"), std::nullopt);
  EXPECT_EQ(store->EnumKeys("b"), std::vector<std::string>{});
}

TEST_F(KeyStoreTest, DeleteKeyRemovesTheWholeSubtree) {
  ASSERT_TRUE(store->CreateKey("Config\\one\\deep").ok());
  ASSERT_TRUE(store->CreateKey("Config\\two").ok());
  ASSERT_TRUE(store->SetString("Config\\one\\deep", "x", "y").ok());
  ASSERT_TRUE(store->SetString("Config\\one", "x", "y").ok());
  ASSERT_TRUE(store->DeleteKey("Config\\one").ok());
  EXPECT_FALSE(store->KeyExists("Config\\one"));
  EXPECT_EQ(store->EnumKeys("Config"), std::vector<std::string>{"two"});
  // Only "two" is left in the Config folder, so the delete left nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/Config"), {}), 1);
  EXPECT_EQ(store->DeleteKey("Config\\one").error(), ENOENT);
  // The root key cannot be deleted and stays.
  EXPECT_FALSE(store->DeleteKey("").ok());
  EXPECT_TRUE(store->KeyExists(""));
  // Values need their key.
  EXPECT_EQ(store->SetDword("Config\\one", "x", 1).error(), ENOENT);
  EXPECT_EQ(store->DeleteValue("Config", "none").error(), ENOENT);
}

// Runs the operation in a child killed (SIGKILL) after its step `step`; true when it was.
bool KilledAtStep(uint32_t step, const std::function<void(const CKeyStore::StepHook&)>& operation) {
  const pid_t child = ::fork();
  // Returns false when the fork or waitpid fails, and when the operation finished before reaching
  // the step (the child then exits 0).
  if (child < 0) return false;
  if (child == 0) {
    operation(Platform::KillAtStep(step));
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  // Lists every entry, hidden temporaries included, sorted so the comparisons are stable.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(KeyStoreTest, CreateKeyWithMakesTheKeyWholeOrNotAtAll) {
  ASSERT_TRUE(store->CreateKey("Config", CKeyStore::Privacy::Private).ok());
  ASSERT_TRUE(store->CreateKey("Open").ok());
  CKeyStore::Value text;
  text.text = "x";
  CKeyStore::Value lines;
  lines.type = CKeyStore::Type::MultiSz;
  lines.texts = {"a", "b"};
  const std::vector<std::pair<std::string, CKeyStore::Value>> values = {{"name", text}, {"settings", lines}};

  int steps = 0;
  ASSERT_TRUE(store->CreateKeyWith("Config\\k", values, [&steps] { ++steps; }).ok());
  EXPECT_EQ(steps, 4);  // folder, two values, into place
  EXPECT_EQ(store->GetString("Config\\k", "name"), "x");
  EXPECT_EQ(store->GetMultiString("Config\\k", "settings"), lines.texts);
  // A key made under the private Config gets 0700 and its values 0600; under Open it gets 0755 and
  // 0644.
  EXPECT_EQ(ModeOf(root + "/Config/k"), 0700u);
  EXPECT_EQ(ModeOf(root + "/Config/k/settings.val"), 0600u);
  ASSERT_TRUE(store->CreateKeyWith("Open\\k", values).ok());
  EXPECT_EQ(ModeOf(root + "/Open/k"), 0755u);
  EXPECT_EQ(ModeOf(root + "/Open/k/name.val"), 0644u);

  // An existing key, a missing parent, a value that cannot be written: refused, nothing left.
  EXPECT_EQ(store->CreateKeyWith("Config\\k", values).error(), EEXIST);
  EXPECT_EQ(store->CreateKeyWith("None\\k", values).error(), ENOENT);
  CKeyStore::Value nul;
  nul.type = CKeyStore::Type::MultiSz;
  nul.texts = {std::string("a\0b", 3)};
  EXPECT_EQ(store->CreateKeyWith("Config\\nul", {{"settings", nul}}).error(), EINVAL);
  // After the three refusals the Config folder holds only "k", so none of them left a temporary.
  EXPECT_EQ(FolderEntries(root + "/Config"), std::vector<std::string>{"k"});

  // Killed after any step but the last: no key, only a temporary that the start removes.
  for (uint32_t step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    const std::string key = "Config\\killed" + std::to_string(step);
    ASSERT_TRUE(KilledAtStep(step, [&](const CKeyStore::StepHook& hook) {
      (void)CKeyStore(root).CreateKeyWith(key, values, hook);
    }));
    // The key exists only once step 4 (moving it into place) has run. For example, a kill at step
    // 2 leaves only a temporary.
    EXPECT_EQ(store->KeyExists(key), step == 4);
    store->RemoveTemporaries("Config");
    // After cleanup, Config holds "k" alone, plus the new key when step 4 completed.
    EXPECT_EQ(FolderEntries(root + "/Config").size(), step == 4 ? 2u : 1u);
    if (step == 4) {
      EXPECT_EQ(store->GetMultiString(key, "settings"), lines.texts);
      // Deleted so the next round's entry count starts from "k" alone.
      ASSERT_TRUE(store->DeleteKey(key).ok());
    }
  }
}

TEST_F(KeyStoreTest, DeletedKeyIsGoneAtOnceEvenWhenItsRemovalIsCutShort) {
  ASSERT_TRUE(store->CreateKey("Config\\gone\\deep").ok());
  ASSERT_TRUE(store->SetString("Config\\gone\\deep", "v", "x").ok());
  ASSERT_TRUE(store->CreateKey("Config\\stays").ok());
  // Step 1 of a delete moves the key aside, so the kill leaves it invisible to KeyExists and
  // EnumKeys although its files remain.
  ASSERT_TRUE(KilledAtStep(1, [&](const CKeyStore::StepHook& hook) {
    (void)CKeyStore(root).DeleteKey("Config\\gone", hook);
  }));
  EXPECT_FALSE(store->KeyExists("Config\\gone"));
  EXPECT_EQ(store->EnumKeys("Config"), std::vector<std::string>{"stays"});
  EXPECT_EQ(FolderEntries(root + "/Config").size(), 2u);  // the key moved aside, not yet removed
  // RemoveTemporaries returns how many leftovers it removed.
  EXPECT_EQ(store->RemoveTemporaries("Config"), 1u);
  EXPECT_EQ(FolderEntries(root + "/Config"), std::vector<std::string>{"stays"});
  int steps = 0;
  ASSERT_TRUE(store->DeleteKey("Config\\stays", [&steps] { ++steps; }).ok());
  // Two steps: moving aside, then removing.
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(FolderEntries(root + "/Config").empty());
}

TEST_F(KeyStoreTest, PermissionsFollowPrivacyWhateverTheUmask) {
  // Umask 077 would strip the group and other bits, yet the public modes must still come out as
  // 0755 and 0644.
  const mode_t old = ::umask(077);
  ASSERT_TRUE(store->CreateKey("").ok());
  ASSERT_TRUE(store->CreateKey("Config", CKeyStore::Privacy::Private).ok());
  ASSERT_TRUE(store->CreateKey("Config\\conn").ok());
  ASSERT_TRUE(store->SetString("", "LogFile", "/var/log/pvx.log").ok());
  ASSERT_TRUE(store->SetString("Config\\conn", "secret", "s").ok());
  ::umask(old);
  EXPECT_EQ(ModeOf(root), 0755u);
  EXPECT_EQ(ModeOf(root + "/LogFile.val"), 0644u);
  EXPECT_EQ(ModeOf(root + "/Config"), 0700u);
  // Made without Private under the private Config, yet it gets 0700.
  EXPECT_EQ(ModeOf(root + "/Config/conn"), 0700u);
  EXPECT_EQ(ModeOf(root + "/Config/conn/secret.val"), 0600u);
  // Making an existing key private tightens it.
  ASSERT_TRUE(store->CreateKey("Later").ok());
  EXPECT_EQ(ModeOf(root + "/Later"), 0755u);
  ASSERT_TRUE(store->CreateKey("Later", CKeyStore::Privacy::Private).ok());
  EXPECT_EQ(ModeOf(root + "/Later"), 0700u);
}

TEST_F(KeyStoreTest, OneObjectPerRoot) {
  // The same root yields the same shared object and another root a different one. The tests'
  // children build CKeyStore(root) directly instead.
  EXPECT_EQ(CKeyStore::Open(root), store);
  EXPECT_NE(CKeyStore::Open(temp / "other"), store);
}

// A writer killed at any point leaves the old value or the new one; a concurrent reader in another
// process never sees part of one.
TEST_F(KeyStoreTest, KilledWriterLeavesAWholeValue) {
  ASSERT_TRUE(store->CreateKey("").ok());
  // 2u << 20 is 2 MiB, large enough that reads and the kill can land during a write.
  constexpr size_t kSize = 2u << 20;
  ASSERT_TRUE(store->SetString("", "big", std::string(kSize, 'a')).ok());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CKeyStore own(root);
    for (unsigned i = 0;; ++i) {
      // Writes alternate between all 'b' and all 'c', forever until killed.
      own.SetString("", "big", std::string(kSize, static_cast<char>('b' + i % 2)));
      if (i == 1) (void)!::write(ready[1], "r", 1);
    }
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child has completed two writes
  ::close(ready[0]);
  // A whole value is present, full-sized and one repeated character.
  auto whole = [&](const std::optional<std::string>& v) {
    return v && v->size() == kSize && v->find_first_not_of(v->front()) == std::string::npos;
  };
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(whole(store->GetString("", "big"))) << i;
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(whole(store->GetString("", "big")));
  // No temporary from the killed write shows up as a value.
  EXPECT_EQ(store->EnumValues(""), std::vector<std::string>{"big"});
}

}  // namespace

// Whatever stands in place of a value's file, only a regular file is read, and nothing blocks: a
// FIFO without a writer would hold an ordinary open for ever.
TEST_F(KeyStoreTest, OnlyRegularValueFilesAreReadAndNothingBlocks) {
  ASSERT_TRUE(store->CreateKey("k").ok());
  ASSERT_TRUE(store->SetString("k", "target", "text").ok());
  const std::string dir = root + "/k";
  ASSERT_EQ(::mkfifo((dir + "/fifo.val").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/device.val").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/target.val").c_str(), (dir + "/link.val").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.val").c_str(), 0700), 0);
  const struct {
    const char* name;
    CKeyStore::Entry entry;
  } cases[] = {
      {"target", CKeyStore::Entry::Regular}, {"fifo", CKeyStore::Entry::Other},
      {"device", CKeyStore::Entry::Other},   {"link", CKeyStore::Entry::Other},
      {"folder", CKeyStore::Entry::Other},   {"absent", CKeyStore::Entry::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A symlink counts as Other even when it points at a regular value file in the same key.
    EXPECT_EQ(store->ValueEntry("k", c.name), c.entry);
    // A value is returned only for a regular file, and the FIFO does not block the read.
    EXPECT_EQ(store->GetValue("k", c.name).has_value(), c.entry == CKeyStore::Entry::Regular);
  }
}

TEST_F(KeyStoreTest, ForeignKeyEntriesAndLeftoversOfKilledWriters) {
  ASSERT_TRUE(store->CreateKey("Config\\whole").ok());
  ASSERT_TRUE(store->SetString("Config\\whole", "v", "x").ok());
  ASSERT_TRUE(store->CreateKey("Config\\half").ok());
  const std::string config = root + "/Config";
  // "half" holds only a temporary, while "whole" holds a real value plus a temporary.
  std::ofstream(config + "/half/.tmp-AbC123") << "sz\npart";
  std::ofstream(config + "/whole/.tmp-XyZ789") << "sz\n";
  std::filesystem::create_directories(config + "/.del-Q1w2E3/k/sub");
  std::ofstream(config + "/.tmp-Root00") << "dword\n1";
  ASSERT_EQ(::symlink((config + "/whole").c_str(), (config + "/linked").c_str()), 0);
  ASSERT_EQ(::mkfifo((config + "/piped").c_str(), 0600), 0);

  // Only real folders are keys; the symlink and the FIFO are listed apart by EnumForeignKeys.
  EXPECT_EQ(store->EnumKeys("Config"), (std::vector<std::string>{"half", "whole"}));
  EXPECT_EQ(store->EnumForeignKeys("Config"), (std::vector<std::string>{"linked", "piped"}));
  // The temporary alone keeps "half" from counting as empty.
  EXPECT_FALSE(store->KeyIsEmpty("Config\\half"));
  // The four are the two .tmp- files inside keys, the .del- folder with its subtree, and
  // .tmp-Root00 in Config itself.
  EXPECT_EQ(store->RemoveTemporaries("Config"), 4u);
  EXPECT_TRUE(store->KeyIsEmpty("Config\\half"));
  EXPECT_FALSE(store->KeyIsEmpty("Config\\whole"));
  EXPECT_EQ(store->GetString("Config\\whole", "v"), "x");
  // The link's target is untouched, and the link itself is still there.
  EXPECT_TRUE(std::filesystem::is_symlink(config + "/linked"));
  // A second pass finds nothing left to remove.
  EXPECT_EQ(store->RemoveTemporaries("Config"), 0u);
}
