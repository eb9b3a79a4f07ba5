// HTTP requests made in the host on behalf of the page, limited to an allow list of origins.
//
// A request is opened, then its response head is awaited, then its body is read chunk by chunk;
// it can be cancelled at any point. Redirects are followed here, hop by hop, and every hop must be
// admitted by the same scope; on a hop to another origin the credentials headers are dropped, as
// a browser does. Only https is ever admitted by the scope the page uses.
//
// Every request runs on the client's own thread; callbacks are called on that thread, exactly
// once each, and must not block. All member functions are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/http_scope.h"
#include "base/result.h"

namespace tolvar {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;  // bytes
  bool has_body = false;
};

struct FetchHead {
  int status = 0;
  std::string status_text;
  std::string url;  // after the last redirect
  HeaderList headers;
};

struct BodyChunk {
  std::string bytes;
  bool done = false;  // the body has ended; bytes is empty and the request is closed
};

class HttpFetch {
 public:
  struct Options {
    HttpScope scope;
    // When set, the one PEM file whose certificates are trusted instead of the system's store
    // (tests serve from 127.0.0.1 with a certificate of their own).
    std::string trusted_ca_file;
    // Redirects followed before the request fails, as browsers count them.
    int max_redirects = 20;
    std::size_t chunk_size = 64 * 1024;
    // Tests only: requests for these host names connect to that port on 127.0.0.1 instead.
    std::map<std::string, int> loopback_hosts;
  };

  explicit HttpFetch(Options options);
  // Cancels every open request, answers their waiting callbacks with the cancellation, and joins
  // the thread.
  ~HttpFetch();
  HttpFetch(const HttpFetch&) = delete;
  HttpFetch& operator=(const HttpFetch&) = delete;

  // Checks the request (method, header names and values, the URL against the scope) and starts
  // sending it. Answers its id, or the sentence why it was refused; nothing is sent then.
  Result<std::uint64_t> open(FetchRequest request);

  // The response head once the last redirect is followed; a failure when the request could not
  // be performed (no connection, a refused certificate, a redirect outside the scope, too many
  // redirects, cancelled). A failure closes the request.
  void head(std::uint64_t id, std::function<void(Result<FetchHead>)> done);

  // The next piece of the body, at most chunk_size bytes; waits for the head first. Reads queue
  // up in the order they are asked. The chunk that says done closes the request.
  void read(std::uint64_t id, std::function<void(Result<BodyChunk>)> done);

  // Stops the request wherever it is; waiting callbacks fail with "The request was cancelled."
  // An unknown or closed id is ignored.
  void cancel(std::uint64_t id);

  // Drops the rest of the body and closes the request; waiting reads fail as cancelled.
  void cancel_body(std::uint64_t id);

  // The number of requests still open (tests, to see that closed requests are freed).
  std::size_t open_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "The request {id} is not open." for an id never given or already closed.
std::string unknown_request(std::uint64_t id);

}  // namespace tolvar
