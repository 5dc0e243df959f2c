// pvx_serv: the Pontivar service (no argument), the same work in a console ("run"), or the console
// tool (any other first argument).
#include <string>
#include <string_view>
#include <vector>

#include "Consts/CommandService.h"
#include "platform/MallocArenas.h"
#include "platform/OpenFileLimit.h"
#include "platform/StopSignals.h"
#include "platform/ThreadStack.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  const bool service = argc < 2 || std::string_view(argv[1]) == "run";
  // Before any thread exists, SIGPIPE never ends us. The service takes the stop signals on one
  // waiting thread and stops cleanly; the console tool, which has nothing to finish, ends at once,
  // whatever it waits for (a file nobody writes, a service that does not answer).
  if (service) {
    Platform::PrepareStopSignals();
  } else {
    Platform::EndOnStopSignals();
  }
  (void)Platform::SetDefaultThreadStack(Platform::kServiceThreadStack);  // the default serves as well
  (void)Platform::LimitMallocArenas(Platform::kServiceMallocArenas);  // as does the default
  // Every virtual port and listener holds descriptors: the service may use all the system gives.
  if (service) (void)Platform::RaiseOpenFileLimit();  // the soft limit serves fewer connections
  if (argc < 2) return RunServiceMode(DefaultServiceHooks());
  if (std::string_view(argv[1]) == "run") return RunConsoleMode(DefaultServiceHooks());
  const std::vector<std::string> words(argv + 1, argv + argc);
  // 0 when every command did what it was asked, 1 after any failure.
  return CommandLine::RunCommands(CommandLine::BuildCommandTable(), words, CommandLine::DefaultConsole()) ? 0 : 1;
}
