// The installer's entry.

#include "run_installer.hpp"

int main() { run_installer({}); }
