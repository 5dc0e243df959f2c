// Tests of connection ids: the ELF hash, the key text and fresh ids.
#include "Common/ConnId.h"

#include <set>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

namespace {

// Each row pairs a UTF-16 text with its expected ElfHash. The empty text is expected to hash to
// zero.
TEST(ConnId, ElfHashVectors) {
  struct Row {
    std::u16string text;
    uint32_t hash;
  };
  const Row rows[] = {
      {u"", 0},
      {u"A", 65},
      {u"abc", 26499},
      {u"12345678-9ABC-DEF0-1234-56789ABCDEF0", 173774704},
      {u"00000000-0000-0000-0000-000000000000", 20000800},
      {u"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 109621302},
      {u"\u00e9\u20ac", 12092},  // code units above 0xFF
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Common::ElfHash(r.text), r.hash);
  }
}

TEST(ConnId, TextIsTheHashOfTheUpperCaseForm) {
  const auto guid = boost::uuids::string_generator()("12345678-9abc-def0-1234-56789abcdef0");
  // The expected text equals the hash of the upper-case row in ElfHashVectors, although the guid
  // was parsed from lower-case text.
  EXPECT_EQ(Common::ConnIdText(guid), "173774704");
}

TEST(ConnId, FreshIdsAndKeyIds) {
  std::set<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    const Common::CConnID id;
    EXPECT_FALSE(id.Guid().is_nil());
    EXPECT_EQ(id.Text(), Common::ConnIdText(id.Guid()));
    // Each fresh id's text is expected to be a decimal number below 2^28.
    EXPECT_LT(std::stoull(id.Text()), 1ULL << 28);
    EXPECT_NE(id.Text().front(), '0');  // no leading zeros
    const Common::CConnID copy = id;
    EXPECT_EQ(copy.Guid(), id.Guid());
    EXPECT_EQ(copy.Text(), id.Text());
    texts.insert(id.Text());
  }
  // More than one distinct text among 50 fresh ids shows that ids are not fixed.
  EXPECT_GT(texts.size(), 1U);
  // An id made from a key text is expected to keep that text unchanged and to have a nil guid.
  const Common::CConnID key("26499");
  EXPECT_EQ(key.Text(), "26499");
  EXPECT_TRUE(key.Guid().is_nil());
}

}  // namespace
