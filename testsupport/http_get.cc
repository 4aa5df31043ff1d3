#include "testsupport/http_get.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace testsupport {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// libcurl's global state, set up once, before the first request of any
// thread.
bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* response) {
  static_cast<HttpResponse*>(response)->body.append(data, size * count);
  return size * count;
}

// Takes one line of the response's head: the status line, which starts the
// fields afresh, a "Name: value" field, or the blank line that ends the head.
std::size_t TakeHeaderLine(char* data, std::size_t size, std::size_t count, void* response) {
  auto& headers = static_cast<HttpResponse*>(response)->headers;
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::size_t colon = line.find(':');
  if (line.compare(0, 5, "HTTP/") == 0) {
    headers.clear();
  } else if (colon != std::string::npos) {
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    headers.emplace_back(line.substr(0, colon),
                         value == std::string::npos ? "" : line.substr(value));
  }
  return size * count;
}

// Sets the options of a GET of `url` that writes into `response`; false
// when one cannot be set.
bool SetUp(CURL* curl, const std::string& url, const HttpRequest& request, curl_slist* headers,
           HttpResponse& response) {
  const long seconds = request.seconds;
  return curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds) == CURLE_OK &&
         // No signal for the time bound: tests may run requests on threads.
         curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBody) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, TakeHeaderLine) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response) == CURLE_OK;
}

// The message for a request that ended in `result`.
std::string ErrorText(CURLcode result, const HttpRequest& request, const char* detail) {
  if (result == CURLE_OPERATION_TIMEDOUT) {
    return "no whole response within " + std::to_string(request.seconds) + " s";
  }
  if (result == CURLE_PARTIAL_FILE)
    return std::string("body shorter than its Content-Length: ") + detail;
  return std::string(curl_easy_strerror(result)) + (*detail != '\0' ? ": " : "") + detail;
}

// GETs `url`, through the proxy `proxy` unless that is empty, since an empty
// proxy also keeps the proxy of the environment (http_proxy) out.
HttpResponse Fetch(const std::string& url, const std::string& proxy, const HttpRequest& request) {
  HttpResponse response;
  const Curl curl(CurlReady() ? curl_easy_init() : nullptr);
  if (!curl) {
    response.error = "libcurl could not be set up";
    return response;
  }
  HeaderList headers(curl_slist_append(nullptr, "Connection: close"));
  for (const std::string& line : request.headers) {
    if (!headers) break;
    curl_slist* const longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) headers.reset();
  }
  char detail[CURL_ERROR_SIZE] = "";
  if (!headers || !SetUp(curl.get(), url, request, headers.get(), response) ||
      curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy.c_str()) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail) != CURLE_OK) {
    response.error = "the request could not be set up";
    return response;
  }
  const CURLcode result = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (result != CURLE_OK) response.error = ErrorText(result, request, detail);
  return response;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (Lower(field) == Lower(name)) return value;
  }
  return {};
}

HttpResponse HttpGet(int port, const std::string& path, int seconds) {
  HttpRequest request;
  request.seconds = seconds;
  return HttpGet(port, path, request);
}

HttpResponse HttpGet(int port, const std::string& path, const HttpRequest& request) {
  const std::string server = "127.0.0.1:" + std::to_string(port);
  if (path.compare(0, 7, "http://") == 0) return Fetch(path, "http://" + server, request);
  if (request.host.empty()) return Fetch("http://" + server + path, "", request);
  // A Host line of the caller's takes the place of libcurl's own.
  HttpRequest named = request;
  named.headers.insert(named.headers.begin(), "Host: " + request.host);
  return Fetch("http://" + server + path, "", named);
}

HttpResponse HttpGetUrl(const std::string& url, const HttpRequest& request) {
  return Fetch(url, "", request);
}

}  // namespace testsupport
