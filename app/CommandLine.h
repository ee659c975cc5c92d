// The command line of portkontrol, shared by the window and the terminal mode:
//   --terminal          run in the terminal even when a display is available
//   --port TEXT         the port text exactly as typed (default "80")
//   --bind ADDRESS      bind to and link this address instead of the first
//                       local one
//   --echo-url URL      the IP-echo service of the public lookup
//   --help, --version
// Each option with a value also takes the form --name=VALUE.
#pragma once

#include <string>

#include "AddressDiscovery.h"

struct TPortCheckOptions {
  bool terminal = false;
  bool help = false;
  bool version = false;
  std::string port_text = "80";  // as given (UTF-8)
  std::string bind_address;      // empty: the first local address
  std::string echo_url = kDefaultEchoServiceURL;
};

// Reads argv[1..argc-1] into `options`. False with a one-line reason in
// `error` for an unknown option or a missing value.
bool ParseCommandLine(int argc, const char* const* argv, TPortCheckOptions& options,
                      std::string& error);

// The --help text (UTF-8, ends with a line feed).
std::string UsageText();

// True when the window can be shown: a display (DISPLAY, WAYLAND_DISPLAY) or
// an explicit Qt platform (QT_QPA_PLATFORM) is set.
bool DisplayAvailable();
