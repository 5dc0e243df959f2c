// CXmlSource: one XML source of the console's ADD or UPDATE (a file, or the text of "/XML="), read
// into the nodes at its top level, and the lines that say why a source or a node was refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace CommandLine {

// Used by one command on one thread.
class CXmlSource {
 public:
  // word: a file path, or "/XML=" (prefix in any case) and the text. argument: the word's place
  // among several sources of one command, counted from 1, or 0 when it is the only one; a text's
  // lines then name it by that place ("/XML= text (argument 2)").
  CXmlSource(std::string_view word, size_t argument);

  // Reads the source and parses it as XML that may hold several top-level elements (a backup file
  // holds one message per connection). False when the file is missing or unreadable, the text is
  // not well-formed XML in UTF-8, or it holds no element nor text: Failure() then says why.
  bool Load();

  // After a successful Load: the top-level elements, and the texts that are not only blanks, in
  // their order. Valid while the source lives.
  const std::vector<pugi::xml_node>& Nodes() const { return nodes_; }

  // After a failed Load: the console's line ("Specified file was not found.\n" or "XML file was
  // not loaded. Bad format.\n"), then the line that names the source and says why.
  const std::string& Failure() const { return failure_; }

  // How the lines name the source: `file "PATH"`, `/XML= text` or `/XML= text (argument N)`.
  const std::string& Name() const { return name_; }

  // "<source>: <why>\n"; with a node's index, the source is followed by "item N of M" when it holds
  // more than one node.
  std::string Why(std::string_view why) const;
  std::string Why(std::string_view why, size_t node) const;

 private:
  bool Refuse(std::string_view line, std::string_view why);

  std::string word_;
  bool isText_ = false;
  std::string name_;  // how the lines name the source
  std::unique_ptr<pugi::xml_document> document_;
  std::vector<pugi::xml_node> nodes_;
  std::string failure_;
};

}  // namespace CommandLine
