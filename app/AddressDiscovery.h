// The two addresses of the port check's links: this computer's first local
// IPv4 address (also the address the server binds to) and the public
// address of the line, learned from an IP-echo web service. Called on the
// user-interface thread (or the terminal mode's main thread); each call
// starts from nothing and keeps nothing.
#pragma once

#include <string>
#include <string_view>

// The echo service asked by default: a plain-HTTP page that reads
// "Current IP Address: 1.2.3.4" in its body.
inline constexpr char kDefaultEchoServiceURL[] = "http://checkip.dyndns.org/";
// Connect and read time-outs of the public lookup, milliseconds. The whole
// lookup ends after their sum at the latest.
inline constexpr int kEchoConnectTimeout = 5000;
inline constexpr int kEchoReadTimeout = 5000;

// The first IPv4 address of this computer as dotted text, from the socket
// stack (which it holds for the call). Raises what the stack raises:
// ENkSocketError when the address query fails, EStringListError "List index
// out of bounds (0)" when the computer has no IPv4 address.
std::string LocalAddressText();

// The public address as the echo service at `echo_service_url` names it,
// cut out of the answer's body by CutPublicAddress. Never raises: any
// failure (connect, time-out, an error answer) gives the empty text. Blocks
// for kEchoConnectTimeout + kEchoReadTimeout at most (plus the name lookup
// of the service's host).
std::string PublicAddressText(const std::string& echo_service_url);

// The address part of an echo service answer: everything after the first
// ":" (the whole body when there is none) up to the first "<" after it;
// the empty text when no "<" follows. Not trimmed: "Address: 1.2.3.4</b>"
// gives " 1.2.3.4".
std::string CutPublicAddress(std::string_view body);
