#include "engine/https_fetch.hpp"

#include <memory>

#include <curl/curl.h>

namespace quorvane {

namespace {

struct curl_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The IEEE server turns away requests that do not look like a known client.
std::string user_agent() { return std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version; }

}  // namespace

std::string https_get(const fetch_settings& settings) {
  std::unique_ptr<CURL, curl_deleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("cannot set up the HTTPS client");
  CURL* h = curl.get();

  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  const std::string agent = user_agent();
  auto set = [&](CURLcode code) {
    if (code != CURLE_OK) throw std::runtime_error(std::string("cannot set up the HTTPS client: ") + curl_easy_strerror(code));
  };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error));
  set(curl_easy_setopt(h, CURLOPT_URL, settings.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!settings.ca_file.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str()));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s));
  // A limit on each wait for data, not on the whole transfer: fail when less than one byte
  // arrived in the last stall_timeout_s seconds.
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body));

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    std::string what = error[0] ? error : curl_easy_strerror(result);
    if (result == CURLE_SSL_ENGINE_INITFAILED || result == CURLE_SSL_CACERT_BADFILE || result == CURLE_OUT_OF_MEMORY)
      throw std::runtime_error("cannot set up the HTTPS client: " + what);
    throw download_failure(what);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) throw download_failure("the server answered with HTTP status " + std::to_string(status));
  return body;
}

}  // namespace quorvane
