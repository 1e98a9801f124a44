/*
 * Passes the arguments to RunProgram and exits with its result.
 */
#include "app/Program.h"

int main(int argc, char** argv) { return vantile::RunProgram(argc, argv); }
