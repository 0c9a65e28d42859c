// Names for the new file of an atomic replace: the same on every system.
#include <atomic>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

std::string file_temporary_name(std::string_view path) {
  static std::atomic<unsigned> serial{0};
  std::string name(path);
  name.append(".").append(std::to_string(process_id())).append(".");
  name.append(std::to_string(serial.fetch_add(1))).append(".tmp");
  return name;
}
