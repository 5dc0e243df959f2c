// Tests of the message printer: the escape tables and the line layout.
#include "Common/XmlWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "Common/XmlText.h"

namespace {

struct EscapeCase {
  std::string in;
  std::string text;       // as element text
  std::string attribute;  // as attribute value
};

TEST(XmlWriter, EscapeTable) {
  const EscapeCase cases[] = {
      {"plain text 123", "plain text 123", "plain text 123"},
      {"a&b", "a&amp;b", "a&amp;b"},
      {"<x>", "&lt;x&gt;", "&lt;x&gt;"},
      {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's", "it&apos;s"},
      {"a\tb", "a\tb", "a&#9;b"},           // a raw tab in an attribute reads back as a blank
      {"a\nb", "a\nb", "a&#10;b"},
      {"a\rb", "a&#13;b", "a&#13;b"},       // a raw CR in text reads back as a line feed
      {"\x7f", "&#127;", "&#127;"},
      {"\xc3\xbc", "&#252;", "&#252;"},     // U+00FC
      {"\xe2\x82\xac", "&#8364;", "&#8364;"},
      {"\xf0\x9f\x98\x80", "&#128512;", "&#128512;"},  // outside the BMP: one reference
      // Never produced by the builder (it refuses these); the printer still writes nothing a
      // parser would refuse.
      {std::string("\x01", 1), "&#65533;", "&#65533;"},
      {"\xff", "&#65533;", "&#65533;"},
      {"\xc3", "&#65533;", "&#65533;"},
      {"\xed\xa0\x80", "&#65533;", "&#65533;"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text;
    Common::AppendEscapedText(text, c.in);
    EXPECT_EQ(text, c.text);
    std::string attribute;
    Common::AppendEscapedAttribute(attribute, c.in);
    EXPECT_EQ(attribute, c.attribute);
  }
}

TEST(XmlWriter, LineLayout) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("proto");
  root.append_attribute("version").set_value("6.0");
  root.append_child("empty").append_attribute("a").set_value("1");
  root.append_child("text").text().set("t");
  root.append_child("blank").append_child(pugi::node_pcdata);  // one text child, empty
  pugi::xml_node mixed = root.append_child("mixed");
  mixed.append_child(pugi::node_pcdata).set_value("x<");
  mixed.append_child("b");
  mixed.append_child(pugi::node_pcdata).set_value("y");
  root.append_child(pugi::node_comment).set_value("not printed");
  EXPECT_EQ(Common::PrintXml(doc),
            "<proto version=\"6.0\">\n"
            "<empty a=\"1\" />\n"
            "<text>t</text>\n"
            "<blank></blank>\n"
            "<mixed>\n"
            "x&lt;<b />\n"
            "y</mixed>\n"
            "</proto>\n");
}

TEST(XmlWriter, DeepDocumentsPrintWithoutRecursion) {
  pugi::xml_document doc;
  pugi::xml_node n = doc;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) {
    n = n.append_child("d");
  }
  std::string expected;
  for (int i = 1; i < depth; ++i) expected += "<d>\n";
  expected += "<d />\n";
  for (int i = 1; i < depth; ++i) expected += "</d>\n";
  EXPECT_EQ(Common::PrintXml(doc), expected);
}

TEST(XmlText, AllowedCharacters) {
  EXPECT_TRUE(Common::IsXmlText("tab\tlf\ncr\r \xc3\xbc \xef\xbf\xbd"));
  for (const std::string& bad : {std::string("\0", 1), std::string("\x01"), std::string("\x1f"),
                                std::string("\xef\xbf\xbe"),  // U+FFFE
                                std::string("\xff"), std::string("\xc0\x80")}) {
    EXPECT_FALSE(Common::IsXmlText(bad)) << bad;
  }
  EXPECT_EQ(Common::ToXmlText(std::string("a\x01" "b\xff", 4)), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(XmlText, InputWithForbiddenReferencesIsRefused) {
  const struct {
    const char* doc;
    bool ok;
  } cases[] = {
      {"<a>&#252;&#xFC;&#9;</a>", true},
      {"<a b=\"&#10;\"/>", true},
      {"<a>&#1;</a>", false},
      {"<a>&#0;</a>", false},
      {"<a b=\"&#x1F;\"/>", false},
      {"<a>&#xFFFE;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>&#1114112;</a>", false},      // past U+10FFFF
      {"<a>&#99999999999999;</a>", false},
      {"<a>&#;</a>", false},
      {"<a>&#12</a>", false},
      {"<a>\x02</a>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::IsAcceptableXmlInput(c.doc), c.ok) << c.doc;
  }
}

}  // namespace
