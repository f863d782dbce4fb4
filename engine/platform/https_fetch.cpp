#include "engine/platform/https_fetch.hpp"

#include <memory>

#include <curl/curl.h>
#include <dlfcn.h>

namespace quorvane {

namespace {

// libcurl and the TLS libraries behind it cost milliseconds at every start, and most runs
// never download: they are loaded when the first download begins.
struct curl_library {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_version_info) version_info;
};

const curl_library& curl() {
  static const curl_library library = [] {
    void* handle = ::dlopen(QUORVANE_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);  // kept for the process
    if (!handle) throw std::runtime_error(std::string("cannot set up the HTTPS client: ") + ::dlerror());
    auto symbol = [handle](const char* name) {
      void* address = ::dlsym(handle, name);
      if (!address) throw std::runtime_error(std::string("cannot set up the HTTPS client: no ") + name + " in " QUORVANE_CURL_LIBRARY);
      return address;
    };
    return curl_library{
        reinterpret_cast<decltype(&::curl_easy_init)>(symbol("curl_easy_init")),
        reinterpret_cast<decltype(&::curl_easy_cleanup)>(symbol("curl_easy_cleanup")),
        reinterpret_cast<decltype(&::curl_easy_setopt)>(symbol("curl_easy_setopt")),
        reinterpret_cast<decltype(&::curl_easy_perform)>(symbol("curl_easy_perform")),
        reinterpret_cast<decltype(&::curl_easy_getinfo)>(symbol("curl_easy_getinfo")),
        reinterpret_cast<decltype(&::curl_easy_strerror)>(symbol("curl_easy_strerror")),
        reinterpret_cast<decltype(&::curl_version_info)>(symbol("curl_version_info")),
    };
  }();
  return library;
}

struct curl_deleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};

struct body_sink {
  std::string text;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* sink) {
  auto& body = *static_cast<body_sink*>(sink);
  if (body.text.size() + size * count > DOWNLOAD_LIMIT) {
    body.too_large = true;
    return 0;  // ends the transfer
  }
  body.text.append(data, size * count);
  return size * count;
}

// The IEEE server turns away requests that do not look like a known client.
std::string user_agent() { return std::string("curl/") + curl().version_info(CURLVERSION_NOW)->version; }

}  // namespace

std::string https_get(const fetch_settings& settings) {
  const curl_library& lib = curl();
  // Before the handle, which writes into it until curl_easy_cleanup.
  char error[CURL_ERROR_SIZE] = "";
  std::unique_ptr<CURL, curl_deleter> easy(lib.easy_init());
  if (!easy) throw std::runtime_error("cannot set up the HTTPS client");
  CURL* h = easy.get();

  body_sink body;
  const std::string agent = user_agent();
  auto set = [&](CURLcode code) {
    if (code != CURLE_OK) throw std::runtime_error(std::string("cannot set up the HTTPS client: ") + lib.easy_strerror(code));
  };
  set(lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error));
  set(lib.easy_setopt(h, CURLOPT_URL, settings.url.c_str()));
  set(lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
  set(lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!settings.ca_file.empty()) set(lib.easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str()));
  set(lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s));
  // A limit on each wait for data, not on the whole transfer: fail when less than one byte
  // arrived in the last stall_timeout_s seconds.
  set(lib.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(lib.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s));
  set(lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(lib.easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()));
  set(lib.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
  set(lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body));
  set(lib.easy_setopt(h, CURLOPT_WRITEDATA, &body));
  // A length announced beyond the limit fails before the body; a chunked one, in append_body.
  set(lib.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(DOWNLOAD_LIMIT)));

  const CURLcode result = lib.easy_perform(h);
  if (body.too_large || result == CURLE_FILESIZE_EXCEEDED) throw download_failure(DOWNLOAD_TOO_LARGE);
  if (result != CURLE_OK) {
    std::string what = error[0] ? error : lib.easy_strerror(result);
    if (result == CURLE_SSL_ENGINE_INITFAILED || result == CURLE_SSL_CACERT_BADFILE || result == CURLE_OUT_OF_MEMORY)
      throw std::runtime_error("cannot set up the HTTPS client: " + what);
    throw download_failure(what);
  }
  long status = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) throw download_failure("the server answered with HTTP status " + std::to_string(status));
  return std::move(body.text);
}

}  // namespace quorvane
