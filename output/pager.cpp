// Placeholder until this unit is written.
#include "output/pager.h"
void run_pager(const ResultListV2*) {}
bool pager_running() { return false; }
void pager_row_start() {}
void pager_row_flush() {}
bool pager_available() { return false; }
