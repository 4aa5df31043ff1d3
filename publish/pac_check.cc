#include "publish/pac_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "publish/checker_advice.h"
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

// Permission bits as four octal digits.
std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// A fault where pactester gave no answer to refuse.
PacFault WithoutAnswer(std::string message) {
  return PacFault{std::move(message), std::nullopt, {}};
}

}  // namespace

std::string DescribeRefusedAnswer(const CheckedAnswer& checked) {
  return "the new PAC file answers \"" + checked.answer + "\" for " + checked.url +
         ", which is no list of proxies";
}

std::string DescribePassedOver(const std::string& name, const publish_os::Risk& risk) {
  using publish_os::Reason;
  std::string why;
  switch (risk.reason) {
    case Reason::kRelativeName:
      why = "PATH names its folder \"" + risk.name + "\", which is not absolute";
      break;
    case Reason::kForeignOwner:
    case Reason::kForeignEntry:
      why = risk.name + " belongs to " + risk.owner + ", not to root or to the user who publishes";
      break;
    case Reason::kOthersMayWrite:
      why = risk.name + " can be written by others than its owner " + risk.owner + " (mode " +
            ModeText(risk.mode) + ")";
      break;
    case Reason::kManyLinks:
      why = risk.name + " has other names, made by hard links, in a folder that others can add to";
      break;
    case Reason::kUnchecked:
      why = "cannot check who may change " + risk.name + ": " + risk.error;
      break;
  }
  return "passed over " + name + ": " + why;
}

PactesterSearch FindPactester() {
  PactesterSearch search;
  const char* path = std::getenv("PATH");
  std::string_view folders = path == nullptr ? "" : path;
  // An empty PATH has no entry; "a:" has two, the second empty.
  bool more = !folders.empty();
  while (more) {
    const std::size_t end = folders.find(publish_os::PathListSeparator());
    const std::string folder(folders.substr(0, end));
    more = end != std::string_view::npos;
    if (more) folders.remove_prefix(end + 1);
    publish_os::ProgramLookup lookup = publish_os::ProgramIn(folder, "pactester");
    if (lookup.program) {
      search.program = std::move(lookup.program);
      break;
    }
    if (!lookup.passed_over) continue;
    std::string note = DescribePassedOver(lookup.name, *lookup.passed_over);
    if (std::find(search.passed_over.begin(), search.passed_over.end(), note) ==
        search.passed_over.end()) {
      search.passed_over.push_back(std::move(note));
    }
  }
  return search;
}

std::optional<PacFault> FindPacFault(const publish_os::Program& checker,
                                     const publish_os::NewFile& made, int seconds,
                                     std::vector<CheckedAnswer>& answers) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  const PacFault no_answer = WithoutAnswer(
      "pactester gave no answer from the new PAC file within " + std::to_string(seconds) + " s");
  for (const char* url : kCheckedUrls) {
    if (Clock::now() >= deadline) return no_answer;
    publish_os::CheckerRun run;
    try {
      run =
          publish_os::RunChecker(checker, {{"-p"}, {"-u", url, "-c", "127.0.0.1"}}, made, deadline);
    } catch (const publish_os::Failure& failure) {
      if (failure.kind == publish_os::Failure::Kind::kAnswer) {
        return WithoutAnswer("cannot read pactester's answer from the new PAC file for " +
                             std::string(url) + ": " + failure.reason);
      }
      return WithoutAnswer("cannot run " + checker.name + ": " + failure.reason);
    }
    if (run.timed_out) return no_answer;
    if (run.exit_status != 0) {
      const std::string said = OnOneLine(run.err.empty() ? run.out : run.err);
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
