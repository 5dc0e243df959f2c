// pvx_serv: the Pontivar service (no argument), the same work in a console ("run"), or the console
// tool (any other first argument).
#include <cstdio>
#include <string_view>

#include "Common/Texts.h"
#include "platform/StopSignals.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  // Before any thread exists: the stop signals are taken by one waiting thread, SIGPIPE never ends us.
  Platform::PrepareStopSignals();
  if (argc < 2) return RunServiceMode(DefaultServiceHooks());
  if (std::string_view(argv[1]) == "run") return RunConsoleMode(DefaultServiceHooks());
  std::fputs("usage: pvx_serv [run]\n", stderr);
  return -1;
}
