// The Windows adapter: WinHTTP in synchronous mode. WinHTTP's time-outs are
// per operation, so before every blocking call they are set to what is left
// until the deadline as it stands then; no single wait can outlast it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf.h"
#include "net/internal/transport.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"

namespace net::internal {
namespace {

using UniqueHInternet = base::UniquePtr<void, WinHttpCloseHandle>;

// WinHTTP's own messages live in winhttp.dll, not in the system table.
std::string WinHttpMessage(DWORD code) {
  sys::UniqueLocal<wchar_t> buf;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(buf.put()), 0, nullptr);
  if (n == 0 || !buf) return sys::SystemMessage(code);
  std::string text = base::Narrow(std::wstring_view(buf.get(), n));
  text.resize(base::TrimRight(text, "\r\n .").size());
  return text;
}

// The reason for a failed call, worded as the libcurl adapter words it where
// the two libraries mean the same thing.
base::Error Reason(std::string_view api, DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    // Wine lets a receive that outlasts its limit fail with the socket's
    // own WSAETIMEDOUT instead of the WinHTTP code.
    case 10060:
      return ErrTimeout;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return base::Error("connection refused");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return base::Error("could not resolve host");
    // Wine reports every refused certificate (unknown authority, another
    // host's name, expired) as a failed secure channel and nothing more.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return ErrCertificate;
    default:
      return base::Errorf("%s: %s", api, WinHttpMessage(code));
  }
}

base::Error LastReason(std::string_view api) { return Reason(api, GetLastError()); }

void ApplyDeadline(HINTERNET request, Clock::time_point deadline) {
  int ms = static_cast<int>(std::min<long>(RemainingMs(deadline), 0x7fffffff));
  WinHttpSetTimeouts(request, ms, ms, ms, ms);
  // The wait for the answer's headers has a limit of its own.
  DWORD responseMs = static_cast<DWORD>(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
}

base::Result<std::wstring> RawHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(LastReason("WinHttpQueryHeaders"));
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(LastReason("WinHttpQueryHeaders"));
  }
  raw.resize(size / sizeof(wchar_t));
  return raw;
}

// The header lines after the status line, in order.
Headers ParseHeaders(std::string_view raw) {
  Headers headers;
  size_t eol = raw.find("\r\n");
  raw = eol == std::string_view::npos ? std::string_view() : raw.substr(eol + 2);
  while (!raw.empty()) {
    eol = raw.find("\r\n");
    std::string_view line = raw.substr(0, eol);
    raw = eol == std::string_view::npos ? std::string_view() : raw.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.Add(line.substr(0, colon), base::Trim(line.substr(colon + 1), " \t"));
  }
  return headers;
}

class WinHttpBody final : public Body {
 public:
  WinHttpBody(UniqueHInternet connection, UniqueHInternet request, std::shared_ptr<const Deadline> deadline)
      : connection_(std::move(connection)), request_(std::move(request)), deadline_(std::move(deadline)) {}

  base::Result<size_t> Read(std::span<char> buffer) override {
    if (ended_ || buffer.empty()) return 0;
    ApplyDeadline(request_.get(), deadline_->At());
    // Asking what is there first keeps each call to a single wait.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request_.get(), &available)) return Fail("WinHttpQueryDataAvailable");
    if (available == 0) {
      ended_ = true;
      return 0;
    }
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(available, buffer.size()));
    if (!WinHttpReadData(request_.get(), buffer.data(), want, &got)) return Fail("WinHttpReadData");
    if (got == 0) ended_ = true;
    return got;
  }

 private:
  std::unexpected<base::Error> Fail(std::string_view api) {
    DWORD code = GetLastError();
    ended_ = true;
    // A connection lost in the middle of a body is a body cut short.
    if (code == ERROR_WINHTTP_CONNECTION_ERROR) return std::unexpected(base::Errorf("%w early", ErrTruncatedBody));
    return std::unexpected(Reason(api, code));
  }

  // The request handle is closed before the connection handle it came from.
  UniqueHInternet connection_;
  UniqueHInternet request_;
  std::shared_ptr<const Deadline> deadline_;
  bool ended_ = false;
};

class WinHttpTransport final : public Transport {
 public:
  // No agent name: a request carries only the User-Agent its caller sets.
  // The system's proxy configuration applies; nothing of our own.
  WinHttpTransport()
      : session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)),
        sessionError_(session_ ? 0 : GetLastError()) {}

  base::Result<Response> RoundTrip(const Request& request, const Url& url,
                                   std::shared_ptr<const Deadline> deadline) override {
    if (!session_) return std::unexpected(Reason("WinHttpOpen", sessionError_));
    const std::wstring host = base::Widen(url.host);
    UniqueHInternet connection(WinHttpConnect(session_.get(), host.c_str(), static_cast<INTERNET_PORT>(url.PortNumber()), 0));
    if (!connection) return std::unexpected(LastReason("WinHttpConnect"));
    const std::wstring method = base::Widen(request.method);
    const std::wstring path = base::Widen(url.pathAndQuery);
    // The path and query go out as the caller wrote them.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (url.Secure() ? WINHTTP_FLAG_SECURE : 0);
    UniqueHInternet handle(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!handle) return std::unexpected(LastReason("WinHttpOpenRequest"));
    HINTERNET h = handle.get();
    // WinHTTP keeps and replays cookies and follows redirects by default; the
    // shared client does neither and follows redirects itself.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
      return std::unexpected(LastReason("WinHttpSetOption"));
    }
    std::wstring headers;
    for (const auto& [name, value] : request.headers.List()) headers += base::Widen(name + ": " + value + "\r\n");
    ApplyDeadline(h, deadline->At());
    void* body = request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
    DWORD bodySize = static_cast<DWORD>(request.body.size());
    if (!WinHttpSendRequest(h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), body, bodySize, bodySize, 0)) {
      return std::unexpected(LastReason("WinHttpSendRequest"));
    }
    ApplyDeadline(h, deadline->At());
    if (!WinHttpReceiveResponse(h, nullptr)) return std::unexpected(LastReason("WinHttpReceiveResponse"));

    Response response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(LastReason("WinHttpQueryHeaders"));
    }
    auto raw = RawHeaders(h);
    if (!raw) return std::unexpected(raw.error());
    response.status = static_cast<int>(status);
    response.headers = ParseHeaders(base::Narrow(*raw));
    response.body = std::make_unique<WinHttpBody>(std::move(connection), std::move(handle), std::move(deadline));
    return response;
  }

 private:
  UniqueHInternet session_;
  DWORD sessionError_;
};

}  // namespace

std::unique_ptr<Transport> NewTransport(const TransportOptions&) { return std::make_unique<WinHttpTransport>(); }

}  // namespace net::internal
