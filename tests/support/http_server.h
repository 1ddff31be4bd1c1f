// A small threaded HTTP/1.1 server on 127.0.0.1 for tests: routes by method
// and path, records every request, and can misbehave on purpose (wrong
// Content-Length, no Content-Length, stalls before the headers or mid-body).
//
//   testsupport::HttpServer server;
//   server.Handle("GET", "/x", [](const testsupport::HttpRequest& r) {
//     return testsupport::HttpReply{.status = 200, .body = "hi"};
//   });
//   server.Start();
//   client->Do({.url = server.Origin() + "/x"});
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  std::string path;
  std::string query;   // after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;

  // The first value of a header (name without regard to letter case).
  std::optional<std::string> Header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The Content-Length sent: by default the body's size. Set it to announce
  // more than is sent (the connection is closed after the body).
  std::optional<int64_t> contentLength;
  // No Content-Length: the body ends when the connection closes.
  bool closeDelimited = false;
  // Sent in chunked framing instead.
  bool chunked = false;
  // With chunked: the connection ends after the body's chunks, before the
  // last (empty) chunk that would mark the body complete.
  bool withoutLastChunk = false;
  // The head and the whole body in one write, as one segment on loopback.
  bool oneWrite = false;
  // Waits before anything is sent.
  std::chrono::milliseconds delay{0};
  // Sends stallAfter bytes of the body, then waits stallFor before the rest.
  std::optional<size_t> stallAfter;
  std::chrono::milliseconds stallFor{0};
  // A slow link: the body in pieces of trickleBytes, trickleGap apart.
  size_t trickleBytes = 0;
  std::chrono::milliseconds trickleGap{0};
  // A large body made on the fly instead of body: generatedSize bytes, asked
  // of generate in pieces (offset of the piece, room to fill).
  int64_t generatedSize = 0;
  std::function<void(int64_t offset, std::span<char> out)> generate;
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes an exact method and path (the query is not part of the match).
  // Unrouted requests get 404. May be called before or after Start.
  void Handle(std::string method, std::string path, HttpHandler handler);
  // Listens on an ephemeral port of 127.0.0.1.
  void Start();
  // Ends every stall and connection at once and waits for the threads.
  void Stop();

  int Port() const { return port_; }
  std::string Origin() const;  // "http://127.0.0.1:PORT"
  // Every request received so far, in the order they arrived.
  std::vector<HttpRequest> Requests() const;

 private:
  using Socket = intptr_t;
  void AcceptLoop();
  void Serve(Socket s);
  bool SendReply(Socket s, const HttpRequest& request, const HttpReply& reply);
  // Waits up to d; false when the server stopped meanwhile.
  bool Sleep(std::chrono::milliseconds d);
  HttpReply Dispatch(const HttpRequest& request);

  mutable std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, HttpHandler> routes_;
  std::vector<HttpRequest> requests_;
  std::vector<Socket> open_;
  std::vector<std::thread> workers_;
  Socket listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

}  // namespace testsupport
