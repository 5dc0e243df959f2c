// pvx: the Pontivar front end.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/frame/App.h"

int main(int argc, char** argv) {
  std::string error;
  // Passes the arguments without argv[0]; an empty optional means they failed to parse, with the
  // reason left in `error`.
  const auto options =
      Gui::CpvxApp::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Gui::CpvxApp app(*options);
  return app.Run();
}
