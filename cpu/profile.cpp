#include "cpu/profile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shared/file_utf8.h"

CpuProfileCell cpu_profile_table[kProfileCells];

namespace {
constexpr const char* kProfileFolder = "build_test";
constexpr const char* kProfileCsvPath = "build_test/cpu_profile.csv";
}  // namespace

void cpu_profile_add(u32 pc, u64 ticks) {
  if (pc < kProfileBase || pc >= kProfileEnd) return;
  CpuProfileCell& cell = cpu_profile_table[(pc - kProfileBase) >> 2];
  cell.ticks += ticks;
  cell.samples += 1;
}

void cpu_profile_report(u64 counter_frequency) {
  u64 total = 0;
  for (const CpuProfileCell& c : cpu_profile_table) total += c.ticks;

  // The 20 cells with the most ticks, descending; equal ticks keep ascending
  // address order. The list starts filled with the first cell, which therefore
  // fills the lines that fewer than 20 hotter cells leave over.
  u32 top[kProfileReportLines] = {};
  for (u32 idx = 1; idx < kProfileCells; ++idx) {
    const u64 t = cpu_profile_table[idx].ticks;
    for (u32 p = 0; p < kProfileReportLines; ++p) {
      if (t <= cpu_profile_table[top[p]].ticks) continue;
      for (u32 q = kProfileReportLines - 1; q > p; --q) top[q] = top[q - 1];
      top[p] = idx;
      break;
    }
  }

  // The CSV is composed in memory and replaces the file in one step, so a
  // reader never sees half a report. Without the build_test folder only the
  // console lines are printed (the folder is not created for the report).
  constexpr size_t kRowMax = 64;
  char csv[32 + kProfileReportLines * kRowMax];
  size_t used = static_cast<size_t>(std::snprintf(csv, sizeof csv, "pc,samples,milliseconds,percent\n"));
  for (u32 idx : top) {
    const CpuProfileCell& c = cpu_profile_table[idx];
    const u32 pc = kProfileBase + 4 * idx;
    const double ms = counter_frequency ? static_cast<double>(c.ticks) * 1000.0 / static_cast<double>(counter_frequency) : 0.0;
    const double share = total ? static_cast<double>(c.ticks) * 100.0 / static_cast<double>(total) : 0.0;
    std::printf("[CPU profile] %08X samples=%u time=%.3f ms share=%.1f%%\n", pc, c.samples, ms, share);
    // A row never exceeds kRowMax - 1 characters; a longer one is cut there.
    const int n = std::snprintf(csv + used, kRowMax, "%08X,%u,%.3f,%.2f\n", pc, c.samples, ms, share);
    if (n > 0) used += static_cast<size_t>(n) < kRowMax ? static_cast<size_t>(n) : kRowMax - 1;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(kProfileFolder, ec) && !write_file_atomic(kProfileCsvPath, csv, used))
    std::fprintf(stderr, "[CPU profile] could not write %s\n", kProfileCsvPath);
  std::fflush(stdout);
}

void cpu_profile_reset() { std::memset(cpu_profile_table, 0, sizeof cpu_profile_table); }
