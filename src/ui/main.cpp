/*
 * Hands the command line to Quenvale::Program::Main and returns its result as the process exit
 * code.
 */
#include "Program.h"

int main(int argc, char **argv)
{
    return Quenvale::Program::Main(argc, argv);
}
