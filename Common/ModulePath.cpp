// GetModulePath: computed on first use, copied afterwards.
#include "Common/ModulePath.h"

#include "platform/ProcessPath.h"

std::string GetModulePath() {
  static const std::string path = Platform::SelfExePath();  // thread-safe one-time initialisation
  return path;
}
