// pvx_serv: the Pontivar service (no argument), the same work in a console ("run"), or the console
// tool (any other first argument).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Consts/CommandService.h"
#include "platform/MallocArenas.h"
#include "platform/OpenFileLimit.h"
#include "platform/StopSignals.h"
#include "platform/ThreadStack.h"
#include "service/Service.h"

namespace {

constexpr const char* kRunUsage =
    "Usage: pvx_serv run\n"
    "Runs the service in this console until Ctrl+C or SIGTERM; its control socket is named on "
    "standard error once it answers.\n"
    "pvx_serv without a word is the service under systemd; pvx_serv --help lists the commands.\n";

}  // namespace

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
  if (std::string_view(argv[1]) == "run") {
    if (argc == 2) return RunConsoleMode(DefaultServiceHooks());
    // "run" takes no word after it: help is printed, anything else is a misuse; neither starts.
    const std::string_view word = argv[2];
    const bool help = argc == 3 && (word == "--help" || word == "-h");
    std::fputs(kRunUsage, help ? stdout : stderr);
    if (!help) return CommandLine::kExitMisuse;
    return std::fflush(stdout) == 0 ? CommandLine::kExitDone : CommandLine::kExitFailed;
  }
  const std::vector<std::string> words(argv + 1, argv + argc);
  const int code =
      CommandLine::RunCommands(CommandLine::BuildCommandTable(), words, CommandLine::DefaultConsole());
  // What could not be written (a full disk, a closed pipe) is a failure, as for any tool.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pvx_serv: write error: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return code == CommandLine::kExitDone ? CommandLine::kExitFailed : code;
  }
  return code;
}
