// pvx_serv: the Pontivar service (no argument), the same work in a console ("run"), or the console
// tool (any other first argument).
#include <string>
#include <string_view>
#include <vector>

#include "Consts/CommandService.h"
#include "platform/DescriptorLimit.h"
#include "platform/MallocArenas.h"
#include "platform/StopSignals.h"
#include "platform/ThreadStack.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  // Before any thread exists: the stop signals are taken by one waiting thread, SIGPIPE never ends us.
  Platform::PrepareStopSignals();
  (void)Platform::SetDefaultThreadStack(Platform::kServiceThreadStack);  // the default serves as well
  (void)Platform::LimitMallocArenas(Platform::kServiceMallocArenas);  // as does the default
  // Sockets from the network (mirror senders, clients of every server) need more than the default.
  (void)Platform::RaiseDescriptorLimit();  // the soft limit serves when it cannot be raised
  if (argc < 2) return RunServiceMode(DefaultServiceHooks());
  if (std::string_view(argv[1]) == "run") return RunConsoleMode(DefaultServiceHooks());
  const std::vector<std::string> words(argv + 1, argv + argc);
  CommandLine::RunCommands(CommandLine::BuildCommandTable(), words, CommandLine::DefaultConsole());
  // The console tool's exit code is the same whatever a command did.
  return -1;
}
