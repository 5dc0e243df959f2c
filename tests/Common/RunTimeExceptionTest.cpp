// Tests of the exception's message layout and of the texts made from its code.
#include "Common/RunTimeException.h"

#include <gtest/gtest.h>

#include "Common/ServiceErrorText.h"

namespace {

TEST(RunTimeException, MessageLayout) {
  struct Row {
    CThrowSite site;
    const char* text;
    int32_t lastError;
    const char* message;
  };
  // The layout is the site's file name without its folders (with either separator), the line, the
  // text, and "error" with the last error, followed by two blanks. So "C:\src\Common\ConnID.cpp"
  // gives "ConnID.cpp".
  const Row rows[] = {
      // An empty site text leaves two blanks between two colons.
      {ThrowSite::kOverlappedIO, "", 8, "OverlappedIO : 21 :  : error 8  "},
      {ThrowSite::kBaseConnection, "no port", 0, "BaseConnection : 194 : no port : error 0  "},
      {{"C:\\src\\Common\\ConnID.cpp", 59}, "", 2, "ConnID.cpp : 59 :  : error 2  "},
      {{"/src/engine/RawServer", 64}, "x", -1, "RawServer : 64 : x : error -1  "},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RunTimeMessage(r.site, r.text, r.lastError), r.message);
  }
}

TEST(RunTimeException, ThrowCarriesCodeErrorAndMessage) {
  try {
    // The arguments are the code, the system error, the site, the text and the last error.
    // kServerSetup becomes code 102, and 98 appears only in the message.
    ThrowRunTime(RunTimeCode::kServerSetup, 13, ThrowSite::kRawServer, "bind", 98);
    FAIL() << "no throw";
  } catch (const std::exception& thrown) {
    const auto* e = dynamic_cast<const CRunTimeException*>(&thrown);
    ASSERT_NE(e, nullptr);
    // The copy must keep the code, the system error and what().
    const CRunTimeException copy = *e;
    EXPECT_EQ(copy.code, 102);
    EXPECT_EQ(copy.systemError, 13);
    EXPECT_STREQ(copy.what(), "RawServer : 64 : bind : error 98  ");
    EXPECT_TRUE(copy.wideMessage.empty());
  }
  // The arguments are code, system error, message and the text meant for the user, which is kept
  // in wideMessage.
  const CRunTimeException withText(4, 0, "m", "shown to the user");
  const CRunTimeException copy = withText;
  EXPECT_EQ(copy.wideMessage, "shown to the user");
  EXPECT_STREQ(copy.what(), "m");
}

TEST(ServiceErrorText, ByCode) {
  struct Row {
    int32_t code;
    int32_t systemError;
    const char* message;
    const char* text;
  };
  // The code chooses the text. Codes 1 and 2 insert the message, codes 6 and 8 append "Last error"
  // with the system error, and any other code gives "Unknown error" with the code.
  const Row rows[] = {
      {0, 0, "", "Connection ID is not unique"},
      {1, 0, "42", "Connection with ID 42 was not found"},
      {2, 0, "Büro %d", "Connection with the name Büro %d already exists"},  // not re-read as format
      {3, 0, "", "Name of COM port is already in use"},
      {4, 0, "", "COM port was not specified"},
      {6, 5, "", "Connection ID is not unique. Last error 5"},
      {8, 32, "", "Could not send a command to service. Last error 32"},
      {13, 0, "", "Service failed to execute the command"},
      {101, 0, "", "Unknown error 101"},
      {-1, 0, "", "Unknown error -1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ServiceErrorText(CRunTimeException(r.code, r.systemError, r.message)), r.text) << r.code;
  }
}

}  // namespace
