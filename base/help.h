// The help text.
#pragma once

// Writes the help lines through the console writer.
void print_help();
