/*
 * Hands the arguments to the client and returns its exit status.
 */
#include "cli/cli_app.h"

int main(int argc, char** argv) { return zentrel::cli::RunCli(argc, argv); }
