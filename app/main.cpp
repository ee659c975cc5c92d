// portkontrol: checks whether a forwarded TCP port reaches this computer.
// Opens the window when a display is available, otherwise (or with
// --terminal) runs in the terminal; see CommandLine.h for the options.
#include <clocale>
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "MainWindow.h"
#include "TerminalMode.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  TPortCheckOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "portkontrol: %s\n\n%s", error.c_str(), UsageText().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("portkontrol " PORTKONTROL_VERSION);
    return 0;
  }
  if (options.terminal || !DisplayAvailable()) {
    return RunTerminalMode(options);
  }
  return RunWindowMode(argc, argv, options);
}
