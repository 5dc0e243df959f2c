// ADD, DELETE and UPDATE: the console commands that change connections through the running
// service's control socket.
#pragma once

#include "Consts/CmdOperation.h"

namespace CommandLine {

// ADD <source>...: every remaining word is one XML source, a file path or "/XML=<text>" (prefix in
// any case). Each top-level `proto` of a source whose connection has a name is sent as it stands;
// a missing file or bad XML prints its line and goes on with the next source; no source is
// kBadArguments. The control socket is connected first, before any source is read.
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

// UPDATE <current name> <source>: the connection element of a file or "/XML=" control message
// sent as UPDATE applied to the name; fewer words is kBadArguments. Uses three words.
class CUpdateConnection : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

}  // namespace CommandLine
