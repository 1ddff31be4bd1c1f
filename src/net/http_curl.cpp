// The native adapter: libcurl's multi interface, so that a body can be read
// in chunks as the caller asks for them.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "base/unique.h"
#include "net/internal/transport.h"

namespace net::internal {
namespace {

// Above this much unread data the transfer pauses until the caller reads.
constexpr size_t kMaxBuffered = 1 << 20;
// Longest single wait, so that a paused or idle transfer is looked at again.
constexpr int kMaxPollMs = 1000;

base::Error CurlReason(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrTimeout;
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      return base::Error(osErrno == ECONNREFUSED ? "connection refused" : "could not connect");
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return base::Error("could not resolve host");
    case CURLE_PARTIAL_FILE:
      return base::Errorf("%w early", ErrTruncatedBody);
    // Unknown authority, another host's name, outside its validity: curl
    // reports all of these as one failed verification.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return ErrCertificate;
    default:
      // curl's own texts name no address.
      return base::Error(curl_easy_strerror(code));
  }
}

// One transfer on its own multi handle: nothing is shared between requests,
// so a Client may be used from several threads at once.
class Exchange {
 public:
  base::Status Start(const Request& request, const Url& url, std::shared_ptr<const Deadline> deadline,
                     const TransportOptions& options) {
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) return base::Fail("curl: out of memory");
    deadline_ = std::move(deadline);
    body_ = request.body;
    CURL* h = easy_.get();
    const std::string address = url.String();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // No limit of curl's own: the deadline is kept here, before every wait,
    // because the shared client may move it while the body is read.
    // Redirects are followed by the shared client; no cookie engine and no
    // content decoding are ever switched on.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (!options.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    SetMethod(request);
    SetHeaders(request.headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) return base::Fail("curl: cannot start transfer");
    added_ = true;
    while (!headersDone_ && !done_) {
      if (Clock::now() >= deadline_->At()) return base::Fail(ErrTimeout);
      Pump();
    }
    if (!headersDone_) return std::unexpected(result_ == CURLE_OK ? base::Error("no response") : CurlReason(result_, h));
    return {};
  }

  ~Exchange() {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  int status() const { return status_; }
  Headers TakeHeaders() { return std::move(headers_); }

  base::Result<size_t> Read(std::span<char> out) {
    while (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
      if (done_) {
        if (result_ != CURLE_OK) return std::unexpected(CurlReason(result_, easy_.get()));
        return 0;
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        if (pos_ != buffer_.size()) break;
      }
      if (Clock::now() >= deadline_->At()) return base::Fail(ErrTimeout);
      Pump();
    }
    size_t n = std::min(out.size(), buffer_.size() - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  void SetMethod(const Request& request) {
    CURL* h = easy_.get();
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      return;
    }
    if (request.method == "GET" && body_.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      return;
    }
    if (request.method == "POST" || !body_.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_.data());
    }
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  void SetHeaders(const Headers& headers) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
      if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    for (const auto& [name, value] : headers.List()) {
      // "Name;" is curl's way to send a header with an empty value.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would add these on its own: a form media type nobody asked for,
    // and a wait for "100 Continue" before larger bodies.
    if (!headers.Get("Content-Type")) append("Content-Type:");
    if (!headers.Get("Expect")) append("Expect:");
    headerList_.reset(list);
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, list);
  }

  // Moves the transfer on; waits (up to the deadline) only when that brought
  // nothing new.
  void Pump() {
    const size_t before = buffer_.size();
    const bool hadHeaders = headersDone_;
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (done_ || buffer_.size() != before || headersDone_ != hadHeaders) return;
    int waitMs = static_cast<int>(std::min<long>(RemainingMs(deadline_->At()), kMaxPollMs));
    curl_multi_poll(multi_.get(), nullptr, 0, waitMs, nullptr);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view line(data, size * count);
    line = base::TrimRight(line, "\r\n");
    if (line.starts_with("HTTP/")) {
      // A new header block: an interim 1xx answer may come before the real one.
      x->headers_ = Headers();
      size_t sp = line.find(' ');
      x->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
      if (x->status_ >= 200) x->headersDone_ = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      x->headers_.Add(line.substr(0, colon), base::Trim(line.substr(colon + 1), " \t"));
    }
    return size * count;
  }

  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (x->buffer_.size() - x->pos_ >= kMaxBuffered) {
      x->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    x->buffer_.append(data, size * count);
    return size * count;
  }

  base::UniquePtr<CURLM, curl_multi_cleanup> multi_;
  base::UniquePtr<CURL, curl_easy_cleanup> easy_;
  base::UniquePtr<curl_slist, curl_slist_free_all> headerList_;
  std::string body_;
  std::shared_ptr<const Deadline> deadline_;
  bool added_ = false;
  int status_ = 0;
  Headers headers_;
  bool headersDone_ = false;
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::string buffer_;
  size_t pos_ = 0;
};

class CurlBody final : public Body {
 public:
  explicit CurlBody(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  base::Result<size_t> Read(std::span<char> buffer) override { return exchange_->Read(buffer); }

 private:
  std::unique_ptr<Exchange> exchange_;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {}

  base::Result<Response> RoundTrip(const Request& request, const Url& url,
                                   std::shared_ptr<const Deadline> deadline) override {
    auto exchange = std::make_unique<Exchange>();
    if (auto st = exchange->Start(request, url, std::move(deadline), options_); !st) return std::unexpected(st.error());
    Response response;
    response.status = exchange->status();
    response.headers = exchange->TakeHeaders();
    response.body = std::make_unique<CurlBody>(std::move(exchange));
    return response;
  }

 private:
  const TransportOptions options_;
};

}  // namespace

std::unique_ptr<Transport> NewTransport(const TransportOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<CurlTransport>(options);
}

}  // namespace net::internal
