// Placeholder until this unit is written.
#include "platform/terminal.h"
void terminal_restore() {}
