// The program entry where the system hands over an argument vector.
#include "app/program.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    return fwup::runProgram(argc > 0 && argv[0] ? argv[0] : "", fwup::argumentWords(argc, argv));
}
