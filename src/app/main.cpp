#include "app/startup.h"

int main() { app::runMain(); }
