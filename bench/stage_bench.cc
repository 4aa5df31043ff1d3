// Times reading, assembly and writing on generated lists of proxies, one per
// line with CR LF ends, from 10^5 to 10^7 lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "pac/pac_assembly.h"
#include "platform/platform.h"
#include "textfile/safe_overwrite.h"
#include "textfile/text_file.h"

namespace {

// A list of `lines` proxies as stored on disk, CR LF after each.
std::string MakeListFile(std::int64_t lines) {
  std::string list;
  for (std::int64_t i = 0; i < lines; ++i) {
    list += "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
            std::to_string(i & 255) + ":" + std::to_string(1024 + i % 60000) + "\r\n";
  }
  return list;
}

// The list as the reader delivers it: LF ends only.
std::string WithoutCr(std::string list) {
  std::string text;
  text.reserve(list.size());
  for (const char c : list) {
    if (c != '\r') text += c;
  }
  return text;
}

// Generated inputs, kept across the benchmarks of one size.
const std::string& ListFile(std::int64_t lines) {
  static std::map<std::int64_t, std::string> lists;
  auto found = lists.find(lines);
  if (found == lists.end()) found = lists.emplace(lines, MakeListFile(lines)).first;
  return found->second;
}

// A file in the temporary folder, removed when the benchmark ends.
class ScratchFile {
 public:
  ScratchFile() {
    char pattern[] = "/tmp/quenvar-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    name_ = pattern;
  }
  ~ScratchFile() { std::remove(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

void WriteWhole(const std::string& name, const std::string& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) std::abort();
}

void BM_ReadTextFile(benchmark::State& state) {
  const std::string& list = ListFile(state.range(0));
  ScratchFile file;
  WriteWhole(file.name(), list);
  for (auto _ : state) {
    std::string text;
    if (textfile::ReadTextFile(file.name(), text) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}

// The floor for the reader: the same blocks copied unchanged into a text
// reserved for the whole file and backed by large pages.
void BM_CopyFileBytes(benchmark::State& state) {
  const std::string& list = ListFile(state.range(0));
  ScratchFile file;
  WriteWhole(file.name(), list);
  std::string block(1 << 16, '\0');
  for (auto _ : state) {
    std::FILE* input = std::fopen(file.name().c_str(), "rb");
    if (input == nullptr) std::abort();
    std::string text;
    text.reserve(list.size());
    platform::AdviseBulkFill(text.data(), text.capacity());
    std::size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), input)) > 0) text.append(block, 0, got);
    if (std::ferror(input) || std::fclose(input) != 0) std::abort();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}

void BM_AssemblePacText(benchmark::State& state) {
  const std::string text = WithoutCr(ListFile(state.range(0)));
  for (auto _ : state) {
    std::string document = pac::AssemblePacText("", text);
    benchmark::DoNotOptimize(document.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_WriteTextFile(benchmark::State& state) {
  const std::string document = pac::AssemblePacText("", WithoutCr(ListFile(state.range(0))));
  ScratchFile file;
  for (auto _ : state) {
    if (textfile::WriteTextFile(file.name(), document) != 0) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document.size()));
}

BENCHMARK(BM_ReadTextFile)
    ->RangeMultiplier(10)
    ->Range(100000, 10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileBytes)
    ->RangeMultiplier(10)
    ->Range(100000, 10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssemblePacText)
    ->RangeMultiplier(10)
    ->Range(100000, 10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTextFile)
    ->RangeMultiplier(10)
    ->Range(100000, 10000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
