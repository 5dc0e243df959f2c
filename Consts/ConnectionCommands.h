// ADD, DELETE and UPDATE: the console commands that change connections through the running
// service's control socket.
#pragma once

#include "Consts/CmdOperation.h"

namespace CommandLine {

// ADD <source>...: every remaining word is one XML source, a file path or "/XML=<text>" (prefix in
// any case). Each top-level node of a source goes on its own: an ADD message (`proto`) is sent as
// it stands, a bare `connection` element inside an ADD message; its connection must read as the
// service reads it. Anything else (another element or message, text, a message without one
// connection), a missing file or bad XML prints its line and the source's name with why, marks
// the command failed and goes on with the next node or source; no source is kBadArguments. The
// control socket is connected first, before any source is read. A connection the service refuses
// or does not answer for stops the command line: after the failure's line, ADD names that
// connection and what it did not send (the rest of the source by connection name, the later
// sources by theirs, unread).
class CAddConnection : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

// DELETE <name>...: one DELETE request per name; no name is kBadArguments.
class CDeleteConnection : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

// UPDATE <current name> <source>: the one connection of a file or "/XML=" text (a control
// message, or a bare `connection` element) sent as UPDATE applied to the name; a source that holds
// none or several, or one that does not read, stops the line with its reason; fewer words is
// kBadArguments. Uses three words.
class CUpdateConnection : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

}  // namespace CommandLine
