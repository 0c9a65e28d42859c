// Where the time of an index build goes: the walk's and index_finish's
// stages one after another, each with its wall and CPU time (all threads of
// the process), for a bench or a log line. Whoever wants them passes a
// record; the builders mark each stage as it ends and do nothing without one.
#pragma once
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

struct BuildStage {
  const char* name;
  double seconds;      // wall
  double cpu_seconds;  // of the whole process meanwhile: seconds / cpu_seconds tells how many cores worked
};

struct BuildStages {
  std::vector<BuildStage> stages;
  // Figures beside the stages, by name (seconds).
  std::vector<std::pair<const char*, double>> figures;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::clock_t last_cpu = std::clock();
};

// Starts the next stage now, without noting the time since the last mark.
inline void build_stage_start(BuildStages* s) {
  if (!s) return;
  s->last = std::chrono::steady_clock::now();
  s->last_cpu = std::clock();
}

// Notes the time since the last mark as stage name and starts the next one.
inline void build_stage_done(BuildStages* s, const char* name) {
  if (!s) return;
  auto now = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  s->stages.push_back({name, std::chrono::duration<double>(now - s->last).count(),
                       static_cast<double>(cpu - s->last_cpu) / CLOCKS_PER_SEC});
  s->last = now;
  s->last_cpu = cpu;
}
