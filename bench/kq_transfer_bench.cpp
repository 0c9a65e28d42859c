// One WM_COPYDATA payload from a sender thread to a window served by another
// thread, in each payload form: through the socket (form 0), or in a memory
// file (form 1, the block reused from one send to the next as the engine's
// replies are). The window's procedure reads one byte of every page, as a
// receiver that goes through the whole payload must at least.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/messaging.h"
#include "platform/payload.h"

namespace {

std::atomic<uint64_t> touched{0};

int64_t reading_proc(WindowHandle, uint32_t message, uint64_t, int64_t lparam) {
  if (message != 0x004A) return 0;
  auto* copy = reinterpret_cast<const CopyData*>(lparam);
  auto* p = static_cast<const volatile uint8_t*>(copy->data);
  uint64_t sum = 0;
  for (size_t k = 0; k < copy->size; k += 4096) sum += p[k];
  touched.fetch_add(sum + 1);
  return 1;
}

struct Receiver {
  std::atomic<WindowHandle> window{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  Receiver() {
    thread = std::thread([this] {
      window = window_create(u"TransferBench", reading_proc);
      while (!stop.load()) {
        Message m;
        if (message_get(&m) < 0) break;
      }
      window_destroy(window);
    });
    while (!window.load()) std::this_thread::yield();
  }
  ~Receiver() {
    stop = true;
    window_send(window.load(), 0x0400, 0, 0);  // wakes its loop
    thread.join();
  }
};

// range(0): payload bytes; range(1): 0 stream form, 1 memory file.
void BM_Transfer(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const bool file = state.range(1) == 1;
  char dir[] = "/tmp/kqtbXXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no window directory");
    return;
  }
  setenv("KESTRIN_WINDOW_DIR", dir, 1);
  payload_set_file_min(file ? 1 : ~size_t{0});
  uint8_t* block = payload_block_alloc(size);
  std::memset(block, 0x61, size);
  {
    Receiver receiver;
    CopyData copy{1, static_cast<uint32_t>(size), block};
    for (auto _ : state) {
      if (window_send(receiver.window.load(), 0x004A, 0, reinterpret_cast<int64_t>(&copy)) != 1) {
        state.SkipWithError("send failed");
        break;
      }
    }
  }
  payload_block_free(block);
  payload_set_file_min(0);
  rmdir(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Transfer)
    ->ArgsProduct({{16 << 10, 64 << 10, 256 << 10, 1 << 20, 16 << 20, 100 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
