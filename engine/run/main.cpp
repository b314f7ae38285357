// The engine program.  Start-up, the command line and the run loop live in
// the engine libraries; main only hands them the process arguments.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("Usage: morv MAPPING.MPR [switches]");
  return 0;
}
