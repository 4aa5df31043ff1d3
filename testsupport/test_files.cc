#include "testsupport/test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace testsupport {

ScratchFolder::ScratchFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("quenvar-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::File(const std::string& relative) const {
  return (path_ / relative).string();
}

void WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << "cannot write " << name;
}

std::optional<std::string> ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::map<std::string, std::string> SnapshotFolder(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    entries[name] = entry.is_directory()
                        ? "<folder>"
                        : ReadBytes(entry.path().string()).value_or("<unreadable>");
  }
  return entries;
}

std::string CodeBlockLines(const std::string& document, const std::string& first,
                           const std::string& last, const std::string& line_end) {
  constexpr char kIndent[] = "    ";
  std::string start = kIndent;
  for (const char c : first) start += c == '\n' ? std::string("\n") + kIndent : std::string(1, c);
  const std::size_t begin = document.find(start + "\n");
  const std::string end_line = std::string("\n") + kIndent + last + "\n";
  const std::size_t end = document.find(end_line, begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  std::istringstream lines(document.substr(begin, end + end_line.size() - begin));
  std::string block;
  for (std::string line; std::getline(lines, line);) block += line.substr(4) + line_end;
  return block;
}

}  // namespace testsupport
