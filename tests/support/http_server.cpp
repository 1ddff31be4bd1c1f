/*
 * Accepts loopback connections and answers each on its own thread, keeping the connection for
 * further requests while the framing allows it. Start opens the listener and launches AcceptLoop,
 * which hands every accepted socket to Serve. Serve cuts requests out of a byte buffer, Dispatch
 * records them and runs the matching handler, and SendReply writes the answer and reports whether
 * the connection can carry another. One mutex, mu_, guards the routes, the record, the open
 * sockets, the workers and the stop flag. Stop sets that flag, wakes whatever is waiting and joins
 * the threads.
 */
#include "tests/support/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "base/format.h"
#include "base/strings.h"

namespace testsupport {
namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutBoth = SD_BOTH;
void CloseSocket(NativeSocket s) { closesocket(s); }
void StartSockets() {
  // The function-local static runs WSAStartup once per process, however many servers are
  // constructed.
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
#else
using NativeSocket = int;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client that hung up is no signal
constexpr int kShutBoth = SHUT_RDWR;
void CloseSocket(NativeSocket s) { close(s); }
void StartSockets() {}
#endif

// The header stores sockets as intptr_t so that it needs no platform headers; this turns them back
// for system calls.
NativeSocket Native(intptr_t s) { return static_cast<NativeSocket>(s); }

bool SendAll(intptr_t s, std::string_view data) {
  while (!data.empty()) {
    // send takes an int length on Windows, so a piece is capped at 1 MiB. It may also accept fewer
    // bytes than asked, hence the loop advances by n rather than by chunk.
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    int n = send(Native(s), data.data(), chunk, kSendFlags);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True when s has something to read (or has ended) within ms.
bool Readable(intptr_t s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(s), &set);
  // The whole wait goes into tv_usec, so ms has to stay below 1000; the 50 used here gives 50000
  // microseconds.
  timeval tv{.tv_sec = 0, .tv_usec = ms * 1000};
  // An error from select (-1) also counts as readable: the recv that follows then fails and ends
  // the connection, instead of the caller polling forever.
  return select(static_cast<int>(Native(s)) + 1, &set, nullptr, nullptr, &tv) != 0;
}

// Reads more bytes into buffer; false at the end of the connection or when
// the server stops. (A blocked recv is not reliably woken by shutdown from
// another thread under Wine, so the wait is a polling one.)
bool ReceiveMore(intptr_t s, std::string& buffer, const std::function<bool()>& stopping) {
  // The stop flag is looked at after each empty 50 ms wait, so an idle connection notices a stop
  // within about that time. stopping locks mu_, so the caller must not hold it.
  while (!Readable(s, 50)) {
    if (stopping()) return false;
  }
  char chunk[16 * 1024];
  int n = recv(Native(s), chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// Splits at the first and last space of the request line: "GET /x?a=1 HTTP/1.1" gives method
// "GET", target "/x?a=1", path "/x" and query "a=1". A line with fewer than two spaces is refused,
// and Serve then drops the connection.
bool ParseHead(std::string_view head, HttpRequest& r) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t a = line.find(' ');
  size_t b = line.rfind(' ');
  if (a == std::string_view::npos || a == b) return false;
  r.method = line.substr(0, a);
  r.target = line.substr(a + 1, b - a - 1);
  size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
  std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1))));
  }
  return true;
}

// A chunked request body from buffer (reading more as needed).
bool ReadChunked(intptr_t s, std::string& buffer, std::string& body, const std::function<bool()>& stopping) {
  for (;;) {
    size_t eol;
    while ((eol = buffer.find("\r\n")) == std::string::npos) {
      if (!ReceiveMore(s, buffer, stopping)) return false;
    }
    // For "5\r\nhello\r\n0\r\n\r\n" the size is 5; the size line goes, 7 bytes are awaited (data
    // plus its line end), 5 are kept and 7 erased. The zero chunk then takes the same path with
    // nothing to append. Parsing stops at the first non-hex character, so an extension after ";"
    // is ignored.
    size_t size = std::stoul(buffer.substr(0, eol), nullptr, 16);
    buffer.erase(0, eol + 2);
    while (buffer.size() < size + 2) {
      if (!ReceiveMore(s, buffer, stopping)) return false;
    }
    body.append(buffer, 0, size);
    buffer.erase(0, size + 2);
    if (size == 0) return true;  // no trailers are sent by our clients
  }
}

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::EqualFoldAscii(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (base::EqualFoldAscii(n, name)) out.push_back(v);
  }
  return out;
}

HttpServer::HttpServer() { StartSockets(); }

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Handle(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(mu_);
  // A second registration of the same method and path replaces the first.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::Start() {
  NativeSocket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSocket(s);
    throw std::runtime_error("test server cannot listen");
  }
  listener_ = static_cast<Socket>(s);
  port_ = ntohs(addr.sin_port);
  // Started last, because the new thread reads listener_ without a lock.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Does nothing before Start or on a second call, so the destructor may follow an explicit Stop. It
// must not be called from a handler, which runs on one of the threads joined here.
void HttpServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || listener_ == -1) return;
    stopping_ = true;
    // Done under mu_, as Serve removes and closes its socket under the same lock; each handle in
    // open_ is therefore still open here.
    for (Socket s : open_) shutdown(Native(s), kShutBoth);
  }
  stopped_.notify_all();
  // A connection of our own wakes the blocked accept on every platform.
  NativeSocket wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  CloseSocket(wake);
  // Once the acceptor has ended no worker can be added, so the swap below catches them all.
  acceptor_.join();
  CloseSocket(Native(listener_));
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // The threads are moved out and joined without the lock, since each worker needs mu_ to
    // finish.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string HttpServer::Origin() const { return base::Sprintf("http://127.0.0.1:%d", port_); }

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpServer::AcceptLoop() {
  for (;;) {
    NativeSocket c = accept(Native(listener_), nullptr, nullptr);
    // Taken only after accept returns, so a blocked accept doesn't hold up the other threads.
    std::lock_guard lock(mu_);
    if (stopping_) {
      // This may be the wake-up connection from Stop or a client that came late; neither gets a
      // worker.
      if (c != static_cast<NativeSocket>(-1)) CloseSocket(c);
      return;
    }
    if (c == static_cast<NativeSocket>(-1)) continue;
    open_.push_back(static_cast<Socket>(c));
    // The socket is listed and its worker stored under one lock, so Stop sees both or neither.
    // Finished workers stay in the list until Stop joins them.
    workers_.emplace_back([this, c] { Serve(static_cast<Socket>(c)); });
  }
}

bool HttpServer::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, so a spurious wake-up neither shortens the wait nor
  // passes for a stop.
  return !stopped_.wait_for(lock, d, [this] { return stopping_; });
}

HttpReply HttpServer::Dispatch(const HttpRequest& request) {
  HttpHandler handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the route lookup, so unrouted requests appear too, and a handler that calls
    // Requests() finds its own request there.
    requests_.push_back(request);
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return HttpReply{.status = 404, .body = "not found"};
  // Runs on a copy of the handler and without mu_, so it may call Handle or Requests itself, and a
  // slow one doesn't block other connections. Handlers can run concurrently, so state they share
  // needs its own protection.
  return handler(request);
}

void HttpServer::Serve(Socket s) {
  const std::function<bool()> stopping = [this] {
    std::lock_guard lock(mu_);
    return stopping_;
  };
  // Outlives a single request: bytes read past the end of one are the start of the next.
  std::string buffer;
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReceiveMore(s, buffer, stopping)) goto done;
    }
    HttpRequest request;
    if (!ParseHead(std::string_view(buffer).substr(0, end), request)) break;
    buffer.erase(0, end + 4);
    // Answered before the body is read, because such a client may hold the body back until it sees
    // this.
    if (auto expect = request.Header("Expect"); expect && base::EqualFoldAscii(*expect, "100-continue")) {
      if (!SendAll(s, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    auto te = request.Header("Transfer-Encoding");
    // Chunked framing is checked first, so a Content-Length sent alongside it is ignored.
    if (te && base::EqualFoldAscii(*te, "chunked")) {
      if (!ReadChunked(s, buffer, request.body, stopping)) break;
    } else if (auto cl = request.Header("Content-Length")) {
      size_t want = std::stoul(*cl);
      while (buffer.size() < want) {
        if (!ReceiveMore(s, buffer, stopping)) goto done;
      }
      request.body = buffer.substr(0, want);
      buffer.erase(0, want);
    }
    HttpReply reply = Dispatch(request);
    if (!SendReply(s, request, reply)) break;
    auto connection = request.Header("Connection");
    if (connection && base::EqualFoldAscii(*connection, "close")) break;
  }
done:
  // Removal and close form one step under mu_; otherwise Stop could shut down a handle number
  // already reused for another socket.
  std::lock_guard lock(mu_);
  std::erase(open_, s);
  CloseSocket(Native(s));
}

// Returns true when the connection can serve another request; false makes Serve close it, after a
// failed send, a stop, or a body whose end only closing can mark.
bool HttpServer::SendReply(Socket s, const HttpRequest& request, const HttpReply& reply) {
  if (reply.delay.count() > 0 && !Sleep(reply.delay)) return false;
  const bool generated = static_cast<bool>(reply.generate);
  const int64_t size = generated ? reply.generatedSize : static_cast<int64_t>(reply.body.size());
  std::string head = base::Sprintf("HTTP/1.1 %d %s\r\n", reply.status, Reason(reply.status));
  for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
  // With a 10-byte body and contentLength 20 the head announces 20, 10 bytes follow, and the final
  // comparison returns false, so the client sees the connection end 10 bytes short.
  const int64_t announced = reply.contentLength.value_or(size);
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (reply.closeDelimited) {
    head += "Connection: close\r\n";
  } else {
    head += base::Sprintf("Content-Length: %d\r\n", announced);
  }
  head += "\r\n";
  // This path sends reply.body as it stands, without stalls, trickling or chunk framing; only the
  // initial delay applies.
  if (reply.oneWrite) return SendAll(s, head + reply.body) && !reply.closeDelimited && announced == size;
  if (!SendAll(s, head)) return false;
  // These replies end with their head, whatever body the handler set.
  if (request.method == "HEAD" || reply.status == 204 || reply.status == 304) return true;

  // The body in pieces, with the stall (if any) at its byte offset.
  const int64_t stallAt = reply.stallAfter ? static_cast<int64_t>(*reply.stallAfter) : -1;
  std::string piece;
  for (int64_t offset = 0; offset < size;) {
    int64_t n = std::min<int64_t>(size - offset, reply.trickleBytes > 0 ? static_cast<int64_t>(reply.trickleBytes) : 64 * 1024);
    // Cuts the piece so that the next one starts exactly at the stall. With 250 bytes and
    // stallAfter 100, the first piece shrinks from 250 to 100, the wait comes at offset 100, and
    // the other 150 follow.
    if (stallAt > offset && stallAt < offset + n) n = stallAt - offset;
    if (offset == stallAt && !Sleep(reply.stallFor)) return false;
    if (reply.trickleBytes > 0 && offset > 0 && !Sleep(reply.trickleGap)) return false;
    if (generated) {
      piece.resize(static_cast<size_t>(n));
      reply.generate(offset, std::span<char>(piece.data(), piece.size()));
    } else {
      piece.assign(reply.body, static_cast<size_t>(offset), static_cast<size_t>(n));
    }
    // The length is in hex and counts the data only: a full 65536-byte piece is preceded by
    // "10000".
    if (reply.chunked) piece = base::Sprintf("%x\r\n", n) + piece + "\r\n";
    if (!SendAll(s, piece)) return false;
    offset += n;
  }
  // The loop ends before offset reaches size, so a stall after the last byte, or at 0 of an empty
  // body, happens here. For a chunked reply that is before the closing chunk.
  if (stallAt == size && !Sleep(reply.stallFor)) return false;
  if (reply.chunked) return !reply.withoutLastChunk && SendAll(s, "0\r\n\r\n");
  // A close-delimited body, or one that falls short of what was announced,
  // can only end with the connection.
  return !reply.closeDelimited && announced == size;
}

}  // namespace testsupport
