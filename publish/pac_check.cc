#include "publish/pac_check.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "pac/pac_assembly.h"
#include "publish/checker_advice.h"
#include "publish/escaped_bytes.h"
#include "publish/pac_answer.h"
#include "publish_os/checker.h"
#include "publish_os/failure.h"

namespace publish {
namespace {

// `text` on one line: its line ends as single spaces, none at either end.
std::string OnOneLine(std::string_view text) {
  std::string line;
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

// pactester's answer without the line end it prints after it.
std::string_view AnswerIn(std::string_view out) {
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

// A fault where pactester gave no answer to refuse.
PacFault WithoutAnswer(std::string message) {
  return PacFault{std::move(message), std::nullopt, {}};
}

}  // namespace

std::string DescribeRefusedAnswer(const CheckedAnswer& checked) {
  return "the new PAC file answers \"" + CutQuote(checked.answer) + "\" for " + checked.url +
         ", which is no list of proxies";
}

std::optional<std::string> FindPactester() {
  const char* path = std::getenv("PATH");
  std::string_view folders = path == nullptr ? "" : path;
  while (!folders.empty()) {
    const std::string_view folder =
        pac::CutToken(folders, std::string(1, publish_os::PathListSeparator()));
    if (folder.empty()) continue;
    std::optional<std::string> found = publish_os::ProgramIn(std::string(folder), "pactester");
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<PacFault> FindPacFault(const std::string& checker, const publish_os::NewFile& made,
                                     int seconds, std::vector<CheckedAnswer>& answers) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  const PacFault no_answer = WithoutAnswer(
      "pactester gave no answer from the new PAC file within " + std::to_string(seconds) + " s");
  for (const char* url : kCheckedUrls) {
    if (Clock::now() >= deadline) return no_answer;
    publish_os::CheckerRun run;
    try {
      run =
          publish_os::RunChecker({{checker, "-p"}, {"-u", url, "-c", "127.0.0.1"}}, made, deadline);
    } catch (const publish_os::Failure& failure) {
      if (failure.kind == publish_os::Failure::Kind::kAnswer) {
        return WithoutAnswer("cannot read pactester's answer from the new PAC file for " +
                             std::string(url) + ": " + failure.reason);
      }
      return WithoutAnswer("cannot run " + checker + ": " + failure.reason);
    }
    if (run.timed_out) return no_answer;
    if (run.exit_status != 0) {
      const std::string said = OnOneLine(run.err.empty() ? run.out : run.err);
      if (SaysTheFileWasNotRead(said)) {
        return WithoutAnswer("pactester could not read the new PAC file: " + said);
      }
      return WithoutAnswer(WithNoCheckAdvice(
          "pactester found no answer in the new PAC file for " + std::string(url) + ": " +
          (said.empty() ? "exit status " + std::to_string(run.exit_status) : said)));
    }
    const std::string_view answer = AnswerIn(run.out);
    const CheckedAnswer checked{url, OnOneLine(answer)};
    answers.push_back(checked);
    // A line feed is in no entry the grammar takes, so an answer of more
    // than one line is refused too.
    const std::optional<AnswerFault> refused = FindAnswerFault(answer);
    if (refused) {
      return PacFault{DescribeRefusedAnswer(checked) + ": " + refused->why, refused, checked};
    }
  }
  return std::nullopt;
}

}  // namespace publish
