#include "clienttests/client_logs.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "clienttests/client_tools.h"

namespace clienttests {
namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The keyword of the readings for a scheme (libproxy's URLs) or a type
// (Firefox's log); the scheme itself when it is none of these.
std::string KeywordFor(const std::string& type) {
  static const std::map<std::string, std::string> keywords = {
      {"http", "PROXY"},    {"https", "HTTPS"},   {"socks", "SOCKS5"},
      {"socks5", "SOCKS5"}, {"socks4", "SOCKS4"}, {"direct", "DIRECT"}};
  const auto found = keywords.find(type);
  return found == keywords.end() ? type : found->second;
}

// The text of the JSON string that starts at `at` (after its opening
// quote), with \uXXXX below 0x80 and the two-letter escapes undone.
std::string JsonText(const std::string& line, std::size_t at) {
  std::string text;
  for (std::size_t i = at; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      text += line[i];
      continue;
    }
    const char next = line[++i];
    if (next == 'u' && i + 4 < line.size()) {
      text += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
      i += 4;
    } else {
      text += next == 't' ? '\t' : next;
    }
  }
  return text;
}

// The value of the JSON string member `name` in `line`, or nothing.
std::optional<std::string> JsonMember(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return JsonText(line, at + key.size());
}

// The number after "source":{"id": in a net log line, or -1.
long SourceId(const std::string& line) {
  const std::string key = "\"source\":{\"id\":";
  const std::size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// Firefox's entry "TYPE HOST:PORT" of its proxy log in the readings'
// notation; the log gives an IPv6 address without its brackets.
std::string FirefoxEntry(const std::string& type, const std::string& where) {
  if (type == "direct") return "DIRECT";
  const std::size_t port = where.rfind(':');
  const std::string host = where.substr(0, port);
  const bool ipv6 = host.find(':') != std::string::npos;
  return KeywordFor(type) + " " + (ipv6 ? "[" + host + "]" : host) + where.substr(port);
}

// Node's entry as the attempt printed it, "ENTRY CODE WHERE", in the
// readings' notation; nothing for an entry the agent did not take as one.
std::optional<std::string> NodeEntry(const std::string& attempt) {
  const std::vector<std::string> words = Words(attempt);
  if (words.size() < 3) return attempt;
  const std::string& code = words[words.size() - 2];
  const std::string& where = words.back();
  if (code == "UNKNOWN_TYPE") return std::nullopt;
  if (words[0] == "DIRECT") return std::string("DIRECT");
  // The agent takes SOCKS for SOCKS5, as it does SOCKS5 itself.
  const std::string keyword = words[0] == "HTTP"    ? "PROXY"
                              : words[0] == "SOCKS" ? "SOCKS5"
                                                    : words[0];
  if (where != "-") return keyword + " " + where;
  // No connection was made (the name resolved to nothing): the entry as
  // written, with the port 80 that the agent takes for a proxy that names
  // none.
  const std::size_t bracket = words[1].rfind(']');
  const std::size_t colon = words[1].rfind(':');
  const bool has_port =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  return keyword + " " + words[1] + (has_port || keyword != "PROXY" ? "" : ":80");
}

// The parts of `text` between its `separator`s.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Entries joined into a reading: up to the first DIRECT, "(nothing)" for none.
std::string Reading(const std::vector<std::string>& entries) {
  std::string reading;
  for (const std::string& entry : entries) {
    reading += (reading.empty() ? "" : "; ") + entry;
    if (entry == "DIRECT") break;
  }
  return reading.empty() ? "(nothing)" : reading;
}

// Chromium's own form of an entry ("PROXY h:p", "SOCKS5 h:p", "HTTPS h:p",
// "SOCKS h:p" for version 4, "DIRECT") in the readings' notation.
std::string ChromiumEntry(const std::string& entry) {
  const std::string trimmed = Trimmed(entry);
  if (trimmed.rfind("SOCKS ", 0) == 0) return "SOCKS4" + trimmed.substr(5);
  return trimmed;
}

}  // namespace

std::map<std::string, std::string> ChromiumProxyLists(const std::string& net_log) {
  std::map<long, std::string> url_of;
  std::map<long, std::string> list_of;
  for (const std::string& line : clienttests::Lines(net_log)) {
    const long id = SourceId(line);
    if (id < 0) continue;
    if (const auto url = JsonMember(line, "url")) url_of.emplace(id, *url);
    if (const auto list = JsonMember(line, "proxy_info")) list_of.emplace(id, *list);
    const auto chain = JsonMember(line, "proxy_chain");
    if (chain == "[direct://]") list_of.emplace(id, "DIRECT");
  }
  std::map<std::string, std::string> found;
  for (const auto& [id, list] : list_of) {
    const auto url = url_of.find(id);
    if (url == url_of.end() || url->second.rfind("http://", 0) != 0) continue;
    const std::string host = url->second.substr(7, url->second.find('/', 7) - 7);
    found.emplace(host, list);
  }
  return found;
}

std::string ChromiumReading(const std::string& proxy_list) {
  std::vector<std::string> entries;
  for (const std::string& entry : Split(proxy_list, ';')) entries.push_back(ChromiumEntry(entry));
  return Reading(entries);
}

std::string FirefoxReading(const std::string& log) {
  std::vector<std::string> entries;
  const auto add = [&entries](const std::string& entry) {
    for (const std::string& seen : entries) {
      if (seen == entry) return;
    }
    entries.push_back(entry);
  };
  for (const std::string& line : clienttests::Lines(log)) {
    const std::size_t disabled = line.find("DisableProxy ");
    if (disabled != std::string::npos) {
      const std::vector<std::string> words = Words(line.substr(disabled + 13));
      if (words.size() >= 2) add(FirefoxEntry(words[0], words[1]));
    }
    if (line.find("PAC failover from ") != std::string::npos &&
        line.find(" to direct ") != std::string::npos) {
      add("DIRECT");
    }
  }
  return entries.empty() ? "DIRECT" : Reading(entries);
}

std::vector<std::string> NodeReadings(const std::string& out) {
  std::vector<std::string> readings;
  std::vector<std::string> entries;
  bool failed = false;
  const auto finish = [&]() {
    std::string reading = Reading(entries);
    if (failed) reading = (entries.empty() ? "" : reading + "; ") + "(fails)";
    readings.push_back(reading);
    entries.clear();
    failed = false;
  };
  bool started = false;
  for (const std::string& line : clienttests::Lines(out)) {
    if (line.rfind("url ", 0) == 0) {
      if (started) finish();
      started = true;
    } else if (line.rfind("failed ", 0) == 0) {
      if (const auto entry = NodeEntry(line.substr(7))) entries.push_back(*entry);
    } else if (line.rfind("ended ", 0) == 0) {
      // The agent ends the request itself, without "failed" lines, when it
      // cannot make the agent for an entry.
      failed = line != "ended OTHER";
    }
  }
  if (started) finish();
  return readings;
}

std::string LibproxyReading(const std::string& line) {
  std::vector<std::string> entries;
  for (const std::string& url : Words(line)) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
      entries.push_back(url);
      continue;
    }
    const std::string scheme = url.substr(0, scheme_end);
    const std::string keyword = KeywordFor(scheme);
    std::string where = url.substr(scheme_end + 3);
    while (!where.empty() && where.back() == '/') where.pop_back();
    // A URL without a port means its scheme's own.
    const std::size_t bracket = where.rfind(']');
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
      where += scheme == "http" ? ":80" : scheme == "https" ? ":443" : ":1080";
    }
    entries.push_back(keyword == "DIRECT" ? keyword : keyword + " " + where);
  }
  return Reading(entries);
}

std::string WinHttpReading(const std::vector<std::string>& lines) {
  if (lines == std::vector<std::string>{"access no-proxy"}) return "DIRECT";
  if (lines.size() != 3 || lines[1].rfind("proxy ", 0) != 0) return "(unread)";
  std::vector<std::string> entries;
  std::string proxy;
  const auto add = [&entries, &proxy]() {
    if (proxy.empty()) return;
    const std::size_t bracket = proxy.rfind(']');
    const std::size_t colon = proxy.rfind(':');
    const bool has_port =
        colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    entries.push_back("PROXY " + proxy + (has_port ? "" : ":80"));
    proxy.clear();
  };
  for (const char c : lines[1].substr(6)) {
    if (c == ';' || c == ' ') {
      add();
    } else {
      proxy += c;
    }
  }
  add();
  return Reading(entries);
}

}  // namespace clienttests
