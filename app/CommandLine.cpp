/*
 * Reads portkontrol's arguments into TPortCheckOptions, builds the --help text and decides from
 * the environment whether a window can be shown. ParseCommandLine walks argv once, left to right,
 * and stops at the first error. It only sets what it sees, so the caller's defaults remain for
 * options that are not given. UsageText and DisplayAvailable do not depend on it.
 */
#include "CommandLine.h"

#include <cstdlib>
#include <string_view>

namespace {

// An empty value counts as unset, so an exported but empty DISPLAY does not claim a display.
bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, TPortCheckOptions& options,
                      std::string& error) {
  // Each entry points at the TPortCheckOptions string it fills, so one loop handles all three
  // value options.
  struct ValueOption {
    std::string_view name;
    std::string TPortCheckOptions::*field;
  };
  static constexpr ValueOption kValueOptions[] = {
      {"--port", &TPortCheckOptions::port_text},
      {"--bind", &TPortCheckOptions::bind_address},
      {"--echo-url", &TPortCheckOptions::echo_url},
  };
  // A repeated option overwrites the earlier value, and flags may repeat freely.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--terminal") {
      options.terminal = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    bool known = false;
    for (const ValueOption& option : kValueOptions) {
      if (argument == option.name) {
        // A value option given as the last argument has nothing to take and fails with an error.
        if (i + 1 >= argc) {
          error = std::string(option.name) + " needs a value";
          return false;
        }
        // The next argument is consumed as the value even when it starts with "--", so "--port
        // --terminal" sets port_text to "--terminal".
        options.*option.field = argv[++i];
        known = true;
      } else if (argument.size() > option.name.size() && argument.starts_with(option.name) &&
                 argument[option.name.size()] == '=') {
        // The "=" form accepts an empty value ("--port=" sets port_text to ""), while "--portx"
        // matches neither form and is reported as unknown.
        options.*option.field = argument.substr(option.name.size() + 1);
        known = true;
      }
      if (known) {
        break;
      }
    }
    if (!known) {
      error = "unknown option: " + std::string(argument);
      return false;
    }
  }
  return true;
}

std::string UsageText() {
  return "Usage: portkontrol [--terminal] [--port TEXT] [--bind ADDRESS] [--echo-url URL]\n"
         "\n"
         "Checks whether a forwarded TCP port reaches this computer: serves a short\n"
         "confirmation page on the port and shows a local and an Internet test link.\n"
         "Opens the window when a display is available, otherwise runs in the terminal\n"
         "until it gets SIGINT or SIGTERM.\n"
         "\n"
         "  --terminal      run in the terminal even when a display is available\n"
         "  --port TEXT     the port as typed into the window's port field (default 80)\n"
         "  --bind ADDRESS  listen on and link this address instead of the first local one\n"
         "  --echo-url URL  the IP-echo service that names the public address\n"
         "                  (default " +
         std::string(kDefaultEchoServiceURL) +
         ")\n"
         "  --help          show this text\n"
         "  --version       show the version\n";
}

bool DisplayAvailable() {
  return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
         EnvironmentSet("QT_QPA_PLATFORM");
}
