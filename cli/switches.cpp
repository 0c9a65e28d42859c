// Placeholder until this unit is written.
#include "cli/switches.h"
bool run_count_first_argument(const char16_t*) { return false; }
bool switch_walk(const char16_t*) { return false; }
