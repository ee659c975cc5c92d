// The terminal mode of portkontrol, for machines without a display: the
// same controller as the window, started at once with the given port. It
// prints the two links, then one line per visit as it happens, and on SIGINT
// or SIGTERM stops the server the way Stop does. Output is UTF-8.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "PortCheckController.h"

// Runs until SIGINT or SIGTERM; returns the process's exit status: 0 after
// a signal, 1 when the server could not be started (the error text is
// printed to standard error). Call from the main thread before any other
// thread exists: it blocks the two signals for every thread it starts.
int RunTerminalMode(const TPortCheckOptions& options);

// `text` with every byte outside printable ASCII, and the backslash and the
// double quote, written as \xNN, \\ and \": what a visitor sends cannot
// steer the terminal.
std::string TerminalSafe(std::string_view text);

// The line printed for a visit at `when` (no line end): local time,
// address, method, path and the User-Agent in double quotes, each made
// TerminalSafe.
std::string VisitLine(const TPortCheckVisit& visit, std::time_t when);
