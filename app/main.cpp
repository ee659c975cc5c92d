// Placeholder entry point until the window and terminal modes exist.
#include <cstdio>

int main() {
  std::puts("portkontrol: the port check is not built yet; this placeholder only says so.");
  return 0;
}
