/*
 * Passes the command line to Brindlemoor::main, whose result becomes the exit status.
 */
#include "application/ProgramEntry.h"

int main(int argc, char** argv) {
  return Brindlemoor::main(argc, argv);
}
