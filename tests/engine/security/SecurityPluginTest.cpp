/*
 * Checks how CSecurityPlugin reads a security text of the form cipher:auth^parameter, binding each
 * named library from the plug-in folder, and how MakeSecurityText builds that text from connection
 * settings. Load runs through accepted, failing and escaping texts, and each case checks which
 * halves end up bound. A second test reuses one holder across failing loads to check that the
 * password is masked in Description and absent from failure messages. A third counts the test
 * cipher's CloseConnection calls through its own library handle, and the last checks which
 * settings the text can carry.
 */
#include "engine/security/SecurityPlugin.h"

#include <gtest/gtest.h>

#include <string>

#include "../SecurityPluginFixture.h"
#include "engine/security/SecurityText.h"
#include "platform/SharedLibrary.h"

namespace {

// One Load input, with whether Load succeeds and whether the cipher and authentication halves are
// bound afterwards; a failing text can still leave the cipher bound, as with "veil.dll:vouch.dll".
struct LoadCase {
  std::string text;
  bool ok;
  bool cipher;
  bool auth;
};

class SecurityPluginTest : public ::testing::Test {
 protected:
  PluginFolder folder_;
};

TEST_F(SecurityPluginTest, LoadBindsWhatTheTextNamesAndRefusesTheRest) {
  // The full path of a plug-in in the folder; Load refuses it like any other name with a directory
  // part.
  const std::string absolute = folder_.Path("veil.so");
  const LoadCase cases[] = {
      {"", true, false, false},
      {"none", true, false, false},
      {"NONE", true, false, false},
      {":", true, false, false},
      {"veil.dll:", true, true, false},
      {"veil.dll", true, true, false},
      {":vouch.dll^secret", true, false, true},
      {"::vouch.dll^secret", true, false, true},
      {"veil.dll:vouch.dll^secret", true, true, true},
      {"veil:vouch^secret", true, true, true},
      // Missing libraries and exports.
      {"missing.dll:", false, false, false},
      {":missing.dll^secret", false, false, false},
      {"veil_noexport.dll:", false, false, false},
      {":vouch_noexport.dll^secret", false, false, false},
      // The authentication part without a parameter.
      {":vouch.dll^", false, false, false},
      {":vouch.dll", false, false, false},
      {"veil.dll:vouch.dll", false, true, false},
      // A parameter the reader would cut.
      {"veil.dll:vouch.dll^pass:word", false, false, false},
      {"veil.dll:vouch.dll^pass^word", false, true, false},
      // Names that would leave the plug-in folder, and files that must not be loaded.
      {"../veil.dll:", false, false, false},
      {"..:", false, false, false},
      {"sub/veil.dll:", false, false, false},
      {absolute + ":", false, false, false},
      {":../vouch.dll^secret", false, false, false},
      {"veil_groupwritable.dll:", false, false, false},
      {"veil_otherwritable.dll:", false, false, false},
      {"veil_folder.dll:", false, false, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh holder per case, so no binding from an earlier case carries over.
    CSecurityPlugin plugin;
    EXPECT_EQ(plugin.Load(c.text).ok(), c.ok);
    EXPECT_EQ(plugin.CipherBound(), c.cipher);
    EXPECT_EQ(plugin.AuthBound(), c.auth);
  }
}

TEST_F(SecurityPluginTest, ThePasswordAppearsInNoDescriptionAndNoFailure) {
  CSecurityPlugin plugin;
  // Loaded once and reused: each failing Load below must leave either the mask or nothing in
  // Description, never the password.
  ASSERT_TRUE(plugin.Load("veil.dll:vouch.dll^s3cret"));
  EXPECT_EQ(plugin.Description(), "veil.dll:vouch.dll^*****");
  for (const std::string text : {":vouch_noexport.dll^s3cret", ":missing.dll^s3cret",
                                 "veil.dll:vouch.dll^s3c^ret", "veil.dll:vouch.dll^s3c:ret"}) {
    SCOPED_TRACE(text);
    const Platform::Result loaded = plugin.Load(text);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.message().find("s3c"), std::string::npos) << loaded.message();
    EXPECT_EQ(plugin.Description().find("s3c"), std::string::npos);
  }
}

// The test cipher counts its CloseConnection calls; the test holds its own handle so that the
// library, and its counters, stay loaded across the holder's Unload.
TEST_F(SecurityPluginTest, UnloadEndsTheCipherOnceWithSocketMinusOne) {
  Platform::SharedLibrary probe;
  ASSERT_TRUE(probe.Open(folder_.Path("veil.so")));
  // Counters the test cipher exports: an argument of 0 selects closes made with a real socket, and
  // a nonzero argument selects closes made with socket -1 during unloading.
  auto closeCount = reinterpret_cast<int (*)(int)>(probe.Symbol("TestCipherCloseCount"));
  auto live = reinterpret_cast<int (*)()>(probe.Symbol("TestCipherLiveContexts"));
  ASSERT_NE(closeCount, nullptr);
  ASSERT_NE(live, nullptr);
  {
    CSecurityPlugin plugin;
    ASSERT_TRUE(plugin.Load("veil.dll:"));
    ASSERT_EQ(plugin.BeginConnection(-1), 0);
    EXPECT_TRUE(plugin.HasContext());
    EXPECT_EQ(live(), 1);
    // Ends the context with a socket, so the close counts in closeCount(0) and the live count
    // drops to zero.
    plugin.CloseConnection(42);
    EXPECT_FALSE(plugin.HasContext());
    EXPECT_EQ(closeCount(0), 1);
    EXPECT_EQ(live(), 0);
    ASSERT_EQ(plugin.BeginConnection(-1), 0);  // a second connection, not closed: Unload ends it
    EXPECT_EQ(closeCount(1), 0);
    plugin.Unload();
    EXPECT_EQ(closeCount(1), 1);
    EXPECT_EQ(live(), 0);
  }  // the destructor's Unload has nothing left to end
  // The destructor's Unload found no context left, so neither counter moved.
  EXPECT_EQ(closeCount(1), 1);
  EXPECT_EQ(closeCount(0), 1);
}

TEST(SecurityTextTest, BuildsTheTextOrRefusesWhatItCannotCarry) {
  struct Case {
    bool encrypt;
    bool authenticate;
    std::string password;
    std::string expected;  // empty: refused
  };
  // A password is ignored when authentication is off; with authentication on, an empty password or
  // one containing ':' or '^' is refused with kIncorrectSecurity, since Load would cut or reject
  // it.
  const Case cases[] = {
      {false, false, "", ":"},
      {true, false, "", "veil.dll:"},
      {false, true, "pw", ":vouch.dll^pw"},
      {true, true, "pw", "veil.dll:vouch.dll^pw"},
      {false, false, "ignored:^", ":"},
      {true, true, "", ""},  // authentication would silently be off
      {false, true, "", ""},
      {true, true, "pass:word", ""},
      {true, true, "pass^word", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encrypt << c.authenticate << " " << c.password);
    CConnectionSettings settings;
    settings.encrypt = c.encrypt;
    settings.authenticate = c.authenticate;
    settings.authPassword = c.password;
    const SecurityTextResult made = MakeSecurityText(settings);
    if (c.expected.empty()) {
      EXPECT_FALSE(made.result.ok());
      EXPECT_EQ(made.result.message(), kIncorrectSecurity);
    } else {
      EXPECT_TRUE(made.result.ok());
      EXPECT_EQ(made.text, c.expected);
    }
  }
}

}  // namespace
