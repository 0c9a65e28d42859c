// Runs a fuzz target without libFuzzer: over the empty input, then over every
// seed file named on the command line (a directory stands for its files) and
// every prefix of each seed, so that the truncated forms of sound inputs are
// tried too. Each input lies in a heap block of exactly its size, so that the
// sanitizers catch a read past its end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void run_one(const uint8_t* bytes, size_t size) {
  auto* block = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (size) memcpy(block, bytes, size);
  LLVMFuzzerTestOneInput(block, size);
  free(block);
}

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; i++) {
    std::error_code error;
    if (fs::is_directory(argv[i], error)) {
      for (const auto& entry : fs::directory_iterator(argv[i]))
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    } else if (fs::is_regular_file(argv[i], error)) {
      seeds.push_back(argv[i]);
    }
  }
  std::sort(seeds.begin(), seeds.end());
  size_t inputs = 1;
  run_one(nullptr, 0);
  for (const fs::path& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t n = 1; n <= bytes.size(); n++) run_one(bytes.data(), n);
    inputs += bytes.size();
  }
  printf("%zu inputs from %zu seeds\n", inputs, seeds.size());
  return 0;
}
