#include "publish/pac_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "publish/checker_advice.h"
#include "publish/escaped_bytes.h"
#include "publish/pac_answer.h"
#include "publish_os/checker.h"
#include "publish_os/failure.h"

namespace publish {
namespace {

// `text` on one line: its line ends as single spaces, none at either end.
std::string OnOneLine(std::string_view text) {
  // Two searches of one byte each, which go by whole blocks: find_first_of
  // looks up each byte in its set.
  if (text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos) {
    return std::string(text);
  }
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

// `text` without the line end at its end, LF or CR LF.
std::string_view WithoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// pactester's words for the new file `file`, with the checked URLs one a
// line in the file `list`: one run answers them all.
std::vector<std::string> PactesterWords(const std::string& file, const std::string& list) {
  return {"-p", file, "-f", list, "-c", "127.0.0.1"};
}

// The checked URLs, one a line, as pactester -f reads them.
std::string UrlList() {
  std::string list;
  for (const char* url : kCheckedUrls) list += std::string(url) + "\n";
  return list;
}

// The answers that pactester -f printed, for the first checked URLs in
// order, and what it printed after them.
struct PrintedAnswers {
  std::vector<std::string_view> answers;
  std::string_view rest;
};

// Reads what pactester -f printed: "URL : ANSWER" and a line end for each
// URL in order, as long as it answered. An answer may hold line ends of
// its own, so each runs up to the line of the next URL, and the last one
// printed to the end, less its line end; that one is whole only when its
// line end came or pactester ended well (`ended_well`), since pactester
// stops at the first URL that fails.
PrintedAnswers AnswersIn(std::string_view out, bool ended_well) {
  PrintedAnswers printed;
  const std::size_t count = std::size(kCheckedUrls);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string start = std::string(kCheckedUrls[i]) + " : ";
    if (out.substr(0, start.size()) != start) break;
    std::string_view answer = out.substr(start.size());
    const std::size_t next = i + 1 < count
                                 ? answer.find("\n" + std::string(kCheckedUrls[i + 1]) + " : ")
                                 : std::string_view::npos;
    if (next == std::string_view::npos) {
      if (!ended_well && (answer.empty() || answer.back() != '\n')) break;
      printed.answers.push_back(WithoutLineEnd(answer));
      out = {};
      break;
    }
    out = answer.substr(next + 1);
    printed.answers.push_back(WithoutLineEnd(answer.substr(0, next + 1)));
  }
  printed.rest = out;
  return printed;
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
  return "the new PAC file answers \"" + CutQuote(checked.answer) + "\" for " + checked.url +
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
                                     std::vector<CheckedAnswer>& answers,
                                     const std::function<void()>& meanwhile) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  const std::string first_url = kCheckedUrls[0];
  publish_os::CheckerRun run;
  try {
    run = publish_os::RunChecker(checker, {PactesterWords, UrlList()}, made, deadline, meanwhile);
  } catch (const publish_os::Failure& failure) {
    if (failure.kind == publish_os::Failure::Kind::kAnswer) {
      return WithoutAnswer("cannot read pactester's answer from the new PAC file for " + first_url +
                           ": " + failure.reason);
    }
    return WithoutAnswer("cannot run " + checker.name + ": " + failure.reason);
  }
  if (run.timed_out) {
    return WithoutAnswer("pactester gave no answer from the new PAC file within " +
                         std::to_string(seconds) + " s");
  }
  const PrintedAnswers printed = AnswersIn(run.out, run.exit_status == 0);
  for (std::size_t i = 0; i < printed.answers.size(); ++i) {
    const std::string_view answer = printed.answers[i];
    // The same bytes as the answer before, which was taken: a list's
    // proxies, most often, for every URL, and read once.
    if (i > 0 && answer == printed.answers[i - 1]) {
      answers.push_back({kCheckedUrls[i], answers.back().answer});
      continue;
    }
    answers.push_back({kCheckedUrls[i], OnOneLine(answer)});
    // A line feed is in no entry the grammar takes, so an answer of more
    // than one line is refused too.
    const std::optional<AnswerFault> refused = FindAnswerFault(answer);
    if (refused) {
      const CheckedAnswer& checked = answers.back();
      return PacFault{DescribeRefusedAnswer(checked) + ": " + refused->why, refused, checked};
    }
  }
  const std::size_t count = std::size(kCheckedUrls);
  if (run.exit_status == 0 && printed.answers.size() == count) return std::nullopt;
  // It stops at the first URL whose answer fails.
  const std::string url = kCheckedUrls[std::min(printed.answers.size(), count - 1)];
  if (run.exit_status != 0) {
    const std::string said = OnOneLine(run.err.empty() ? printed.rest : run.err);
    if (SaysTheFileWasNotRead(said)) {
      return WithoutAnswer("pactester could not read the new PAC file: " + said);
    }
    return WithoutAnswer(WithNoCheckAdvice(
        "pactester found no answer in the new PAC file for " + url + ": " +
        (said.empty() ? "exit status " + std::to_string(run.exit_status) : said)));
  }
  return WithoutAnswer("cannot read pactester's answer from the new PAC file for " + url +
                       ": it printed no line \"" + url + " : ...\" for it");
}

}  // namespace publish
