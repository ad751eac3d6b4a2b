/*
 * Passes the arguments on and returns RunServerCommandLine's result as exit code.
 */
#include "server/server_cli.h"

int main(int argc, char** argv) { return zentrel::server::RunServerCommandLine(argc, argv); }
