// Run-count commands: one copy-data message to the engine's window, sent
// without a reply window and without waiting for the engine.
#include "ipc/run_count.h"

#include <cstdint>

#include "base/errors.h"
#include "ipc/engine_link.h"
#include "ipc/protocol.h"
#include "platform/messaging.h"
#include "platform/text.h"

uint32_t run_count_command(RunCountCommand command, const char16_t* file_name, uint32_t count) {
  // The name is carried whole, however long, in UTF-16LE with its terminator;
  // set puts the count in front of it.
  size_t units = text_length(file_name);
  size_t name_at = command == RunCountSet ? 4 : 0;
  size_t size = name_at + 2 * units + 2;
  uint8_t* block = static_cast<uint8_t*>(checked_alloc(size));
  if (command == RunCountSet) put_le<uint32_t>(block, count);
  for (size_t i = 0; i <= units; i++) put_le<uint16_t>(block + name_at + 2 * i, file_name[i]);

  // One look-up: no time-out, no probes, no retries.
  WindowHandle engine = find_engine_window();
  if (engine == 0) fatal_error(ErrorWindowNotFound);

  CopyData message{};
  message.id = command == RunCountGet   ? kCopyDataGetRunCount
               : command == RunCountSet ? kCopyDataSetRunCount
                                        : kCopyDataIncRunCount;
  message.size = static_cast<uint32_t>(size);
  message.data = block;
  int64_t result = window_send(engine, WM_COPYDATA, /*wparam=*/0,
                               static_cast<int64_t>(reinterpret_cast<intptr_t>(&message)));
  checked_free(block);
  return command == RunCountGet ? static_cast<uint32_t>(result) : 0;
}
