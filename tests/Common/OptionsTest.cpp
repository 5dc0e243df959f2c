/*
 * Tests options declared by name, type and default over a key store in a temporary folder. Load
 * takes only stored values of the declared type and an allowed length, otherwise the default
 * stays. CServiceOptions saves a number as soon as SetNumber succeeds, while CTwoTexts writes
 * every option, defaults included, when destroyed. A forked child that skips destructors checks
 * the immediate save.
 */
#include "Common/Options.h"
#include "Common/ServiceOptions.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/TempFolder.h"

namespace {

using Platform::CKeyStore;

struct OptionsTest : ::testing::Test {
  PvxTest::TempFolder temp;
  // Each test gets a fresh store in its own temporary folder.
  std::shared_ptr<CKeyStore> store = CKeyStore::Open(temp / "registry");
};

// A store with two texts and a number under a sub key, as the front end's store will be.
class CTwoTexts : public Common::COptions {
 public:
  // The options are declared before Load, so Load knows each name, type and default. The key path
  // uses backslash separators.
  explicit CTwoTexts(std::shared_ptr<CKeyStore> store) : COptions(std::move(store), "Sub\\Key") {
    AddOption("first", std::string("one"));
    AddOption("second", std::string("two"));
    AddOption("count", int32_t{-5});
    Load();
  }
};

TEST_F(OptionsTest, ServiceStoreDefaultsAndTypeChecks) {
  // The option is a number with default 1, so its string accessor is nullopt and SetString is
  // refused. Unknown names are refused for both get and set.
  Common::Ptr<CServiceOptions> options(new CServiceOptions(store));  // no key in the store yet
  EXPECT_EQ(options->GetNumber("on-mirror-request"), 1);
  EXPECT_EQ(options->GetString("on-mirror-request"), std::nullopt);
  EXPECT_TRUE(options->SetNumber("on-mirror-request", 3));
  EXPECT_FALSE(options->SetString("on-mirror-request", "2"));
  EXPECT_FALSE(options->SetNumber("unknown", 2));
  EXPECT_EQ(options->GetNumber("unknown"), std::nullopt);
  EXPECT_EQ(options->GetNumber("on-mirror-request"), 3);
  // Saved at once, as a dword, and nothing else was added.
  EXPECT_EQ(store->GetDword("", "on-mirror-request"), 3u);
  // Only the one known option was written. The refused calls added nothing.
  EXPECT_EQ(store->EnumValues(""), std::vector<std::string>{"on-mirror-request"});
}

TEST_F(OptionsTest, StoredValuesOfTheWrongTypeAreIgnored) {
  ASSERT_TRUE(store->CreateKey("").ok());
  struct Case {
    std::function<void()> put;
    int32_t expected;
  } cases[] = {
      {[&] { store->SetString("", "on-mirror-request", "2"); }, 1},
      {[&] { store->SetMultiString("", "on-mirror-request", {"2"}); }, 1},
      {[&] { store->SetDword("", "on-mirror-request", 2); }, 2},
  };
  for (const auto& c : cases) {
    c.put();
    Common::Ptr<CServiceOptions> options(new CServiceOptions(store));
    EXPECT_EQ(options->GetNumber("on-mirror-request"), c.expected);
  }
}

TEST_F(OptionsTest, TextsLoadAndSaveFromOneKey) {
  {
    Common::Ptr<CTwoTexts> options(new CTwoTexts(store));
    EXPECT_EQ(options->GetString("first"), "one");
    EXPECT_TRUE(options->SetString("second", "zwei"));
    // The limit is 1024, and a longer text is refused because Load would refuse it later.
    EXPECT_FALSE(options->SetString("first", std::string(1025, 'x')));  // could never load again
    EXPECT_TRUE(options->SetString("first", std::string(1024, 'x')));
  }  // destruction saves every option
  // The count was never set, yet the destructor saved its default. -5 is stored as the dword
  // 0xFFFFFFFB.
  EXPECT_EQ(store->GetDword("Sub\\Key", "count"), static_cast<uint32_t>(-5));
  Common::Ptr<CTwoTexts> again(new CTwoTexts(store));
  EXPECT_EQ(again->GetString("first"), std::string(1024, 'x'));
  EXPECT_EQ(again->GetString("second"), "zwei");
  EXPECT_EQ(again->GetNumber("count"), -5);

  // Too long in the store (counted in UTF-16 units): not loaded.
  ASSERT_TRUE(store->SetString("Sub\\Key", "first", std::string(1025, 'y')).ok());
  std::string wide;
  // Each emoji is four UTF-8 bytes but two UTF-16 units, so 513 characters make 1026 units, over
  // the 1024 limit.
  for (int i = 0; i < 513; ++i) wide += "\xF0\x9F\x98\x80";  // 513 surrogate pairs = 1026 units
  ASSERT_TRUE(store->SetString("Sub\\Key", "second", wide).ok());
  Common::Ptr<CTwoTexts> third(new CTwoTexts(store));
  EXPECT_EQ(third->GetString("first"), "one");
  EXPECT_EQ(third->GetString("second"), "two");
}

TEST_F(OptionsTest, SetValueSurvivesAProcessThatNeverExitsNormally) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own store on the same folder. _exit skips destructors, so only
    // SetNumber's immediate save can reach the store.
    auto* options = new CServiceOptions(CKeyStore::Open(store->RootDir()));
    options->SetNumber("on-mirror-request", 2);
    ::_exit(0);  // no destructor runs, nothing else saves
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED confirms the child ended through _exit rather than by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  Common::Ptr<CServiceOptions> options(new CServiceOptions(store));
  EXPECT_EQ(options->GetNumber("on-mirror-request"), 2);
}

}  // namespace
