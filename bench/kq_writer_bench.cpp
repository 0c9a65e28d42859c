// 1,000,000 table-like lines through the console writer: a right-aligned size,
// a space, a full path and the line end, as the result table writes them.
// Each benchmark iteration is one line, so the time shown is ns per line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "base/console_writer.h"
#include "base/run_options.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

// The fill in front of a size right-aligned in 14 cells.
constexpr char16_t kFill[] = u"              ";
const char16_t* const sizes[] = {u"0", u"1,024", u"12,345", u"4,294,967,296", u"987"};
const char16_t* const paths[] = {
    u"/home/user/projects/kq/output/console_writer.cpp",
    u"/usr/share/doc/libstdc++6/README.Debian",
    u"/var/log/journal/0f3c2d1e/system@0006.journal",
    u"/home/user/Music/Caf\u00E9 del Mar/Volume 1/03 - Entre Dos Aguas.flac",
    u"/srv/data/r\xDCE9sum\xDCE9.txt",  // a name that is not valid UTF-8
};

// /proc/self/io counts this process's write system calls and written bytes.
struct WriteCounts {
  long calls;
  long bytes;
};

WriteCounts write_counts() {
  WriteCounts c{0, 0};
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return c;
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "syscw:", 6) == 0) c.calls = std::atol(line + 6);
    if (std::strncmp(line, "wchar:", 6) == 0) c.bytes = std::atol(line + 6);
  }
  std::fclose(f);
  return c;
}

void write_lines(benchmark::State& state, int target) {
  std::fflush(stdout);
  int saved = dup(1);
  dup2(target, 1);
  console_reset_for_tests();
  probe_console();
  WriteCounts before = write_counts();
  size_t i = 0;
  for (auto _ : state) {
    const char16_t* size = sizes[i % 5];
    const char16_t* path = paths[i % 5];
    int length = static_cast<int>(text_length(size));
    write_text_n(kFill, 14 - length);
    write_text_n(size, length);
    write_text_n(u" ", 1);
    write_text(path);
    write_text_n(u"\r\n", 2);
    i++;
  }
  stdout_flush();
  WriteCounts after = write_counts();
  dup2(saved, 1);
  close(saved);
  double lines = static_cast<double>(state.iterations());
  state.counters["writes"] = static_cast<double>(after.calls - before.calls);
  state.counters["bytes_per_line"] = static_cast<double>(after.bytes - before.bytes) / lines;
}

void BM_WriterToDevNull(benchmark::State& state) {
  int fd = open("/dev/null", O_WRONLY);
  write_lines(state, fd);
  close(fd);
}

void BM_WriterToPipe(benchmark::State& state) {
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  // A reader on the other end, as a downstream tool would be.
  std::thread reader([fd = fds[0]] {
    static char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  write_lines(state, fds[1]);
  close(fds[1]);
  reader.join();
  close(fds[0]);
}

}  // namespace

BENCHMARK(BM_WriterToDevNull)->Iterations(1000000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriterToPipe)->Iterations(1000000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
