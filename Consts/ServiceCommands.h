// INSTALL, UNINSTALL, ENABLE, DISABLE and HELP: the console commands that act on the service's
// registration through the service-control interface, and the help switch.
#pragma once

#include "Consts/CmdOperation.h"

namespace CommandLine {

// INSTALL (kInstall = true) and UNINSTALL. Options: a word beginning with "/PATH=" (case counts)
// gives the program path, "/PATH=" alone takes the next word; other words are skipped. Uses its
// own word and the option words. INSTALL over an installed service with "/PATH=" changes its path.
template <bool kInstall>
class CInstallService : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

// ENABLE (kEnable = true): start, then start at boot. DISABLE: stop, then start on demand only.
template <bool kEnable>
class CEnableService : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

// HELP: throws kHelpAsked.
class CHelp : public CCmdOperation {
 public:
  using CCmdOperation::CCmdOperation;
  size_t Execute(std::span<const std::string> words) override;
};

}  // namespace CommandLine
