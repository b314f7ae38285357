// The engine program.  Start-up, the command line and the run loop live in
// the engine libraries; main only hands them the process arguments.
#include "engine/run/startup.h"

int main(int argc, char** argv) { return morv::engineMain(argc, argv); }
