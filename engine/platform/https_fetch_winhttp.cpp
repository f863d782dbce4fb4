// The HTTPS GET on Windows, through WinHTTP: the system's certificate store and proxy settings.
#include "engine/platform/https_fetch.hpp"

#include <memory>
#include <string>
#include <utility>

#include <windows.h>
#include <winhttp.h>

#include "engine/platform/windows_text.hpp"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace quorvane {

namespace {

// The IEEE server turns away requests that do not look like a known client; the POSIX build
// sends libcurl's own version, and this build the version of Debian 12's.
constexpr const wchar_t* USER_AGENT = L"curl/7.88.1";

struct handle_closer {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using internet = std::unique_ptr<void, handle_closer>;

// The failures a user meets, in the words of the program's other messages (English, as they
// all are); the system's text for any other code.
constexpr std::pair<DWORD, const char*> FAILURE_TEXTS[] = {
    {ERROR_WINHTTP_TIMEOUT, "the operation timed out"},
    {WSAETIMEDOUT, "the operation timed out"},  // what Wine's WinHTTP gives for the same
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server's name could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "could not connect to the server"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "the connection to the server was reset or closed"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's response could not be understood"},
    {ERROR_WINHTTP_REDIRECT_FAILED, "a redirect was refused: it led to a plain http address, or there were too many"},
    {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate is not trusted or does not match its name"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "no secure connection: the server's certificate is not trusted or does not match its name"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "the server's certificate is not signed by a trusted authority"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "the server's certificate does not match its name"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "the server's certificate has expired or is not valid yet"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "the server's certificate is invalid"},
};

std::string describe(DWORD code) {
  for (const auto& [known, text] : FAILURE_TEXTS)
    if (code == known) return text;
  return system_message(code, ::GetModuleHandleW(L"winhttp.dll"));
}

[[noreturn]] void fail(DWORD code) { throw download_failure(describe(code)); }

// The stall limit, for sending and each wait for data.
int wait_ms_of(const fetch_settings& settings) { return static_cast<int>(settings.stall_timeout_s * 1000); }

// A session with the system's proxy settings and the settings' limits.
internet open_session(const fetch_settings& settings) {
  internet session(::WinHttpOpen(USER_AGENT, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) session.reset(::WinHttpOpen(USER_AGENT, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, 0));  // before Windows 8.1
  if (!session) throw std::runtime_error("cannot set up the HTTPS client: " + describe(::GetLastError()));
  const int connect_ms = static_cast<int>(settings.connect_timeout_s * 1000);
  const int wait_ms = wait_ms_of(settings);
  // WinHTTP gives resolving and connecting a limit each; together they keep to the connect
  // limit: a quarter for the name, which comes quickly or not at all, the rest to connect.
  // Sending and each wait for data have the stall limit.
  const int resolve_ms = connect_ms / 4;
  ::WinHttpSetTimeouts(session.get(), resolve_ms, connect_ms - resolve_ms, wait_ms, wait_ms);
  return session;
}

// The body of the answered request, once its status is a success, up to DOWNLOAD_LIMIT bytes
// and as long as its length says.
std::string read_body(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail(::GetLastError());
  if (status < 200 || status > 299) throw download_failure("the server answered with HTTP status " + std::to_string(status));

  DWORD promised = 0;
  size = sizeof promised;
  const bool has_length = ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                                WINHTTP_HEADER_NAME_BY_INDEX, &promised, &size, WINHTTP_NO_HEADER_INDEX);
  if (has_length && promised > DOWNLOAD_LIMIT) throw download_failure(DOWNLOAD_TOO_LARGE);
  std::string body;
  char chunk[1 << 16];
  while (true) {
    DWORD got = 0;
    if (!::WinHttpReadData(request, chunk, sizeof chunk, &got)) fail(::GetLastError());
    if (got == 0) break;
    if (body.size() + got > DOWNLOAD_LIMIT) throw download_failure(DOWNLOAD_TOO_LARGE);
    body.append(chunk, got);
  }
  if (has_length && body.size() < promised)
    throw download_failure("transfer closed with " + std::to_string(promised - body.size()) + " bytes remaining to read");
  return body;
}

}  // namespace

std::string https_get(const fetch_settings& settings) {
  if (!settings.ca_file.empty())
    throw std::runtime_error("cannot set up the HTTPS client: WinHTTP trusts only the system's certificate store");
  internet session = open_session(settings);

  const std::wstring url = utf16_of(settings.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail(::GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) throw download_failure("not an https address: " + settings.url);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);

  internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail(::GetLastError());
  internet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) fail(::GetLastError());
  // The wait for the response's headers has a limit of its own (90 s unless set).
  DWORD header_wait_ms = static_cast<DWORD>(wait_ms_of(settings));
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait_ms, sizeof header_wait_ms);
  // Redirects are followed, but never from https to plain http.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr))
    fail(::GetLastError());
  return read_body(request.get());
}

}  // namespace quorvane
