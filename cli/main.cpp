// kq: one search of the file-name index, printed as a table or exported.
#include "cli/run_sequence.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  process_init(argc, argv);
  int status = run_sequence();
  // Written-out output, the terminal restored and the window endpoints gone.
  process_cleanup();
  return status;
}
