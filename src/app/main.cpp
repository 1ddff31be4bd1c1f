#include "app/startup.h"

int main() { kestrune::runMain(); }
