// The client program: command line, start-up in a fixed order, the script
// files, shutdown.
#pragma once

int runProgram(int argc, char** argv);
