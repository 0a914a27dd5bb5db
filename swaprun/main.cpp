/*
 * Hands the process arguments to Run and exits with its result.
 */
#include "Swaprun.h"

int main(int argc, char** argv) { return swaprun::Run(argc, argv); }
