// One-shot HTTP GET requests (and "file://" reads) that block until the whole body is
// in. All requests share one process-wide client configuration: the user agent, time-outs,
// no caching and the body limit. Safe to call from several threads at the same time;
// each call uses its own connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

struct HttpClientOptions {
  std::string userAgent = "Velmora NVR/1.0";
  long connectTimeoutMs = 10000;   // TCP connect
  long requestTimeoutMs = 120000;  // the whole request, body included
  long stallTimeoutS = 30;         // give up when under 1 byte/s for this long
  uint64_t maxBodyBytes = uint64_t{64} * 1024 * 1024;
};

// Opens the process-wide client configuration (main thread, at start-up). Calling it
// again replaces the options. Returns false (after logging "InternetOpen failed") when
// the HTTP library cannot be initialised; every request then fails.
bool http_client_open(const HttpClientOptions& options = {});
// Closes it again (shutdown and tests); later requests fail until it is reopened.
void http_client_close();
bool http_client_is_open();
// A copy of the options in force.
HttpClientOptions http_client_options();

struct HttpResult {
  // The HTTP status; -1 when no response arrived (or the body broke off); for "file://"
  // URLs 200, 404 (cannot open) or 500 (cannot read).
  int status = -1;
  std::vector<uint8_t> body;  // only for status 200

  uint64_t length() const { return body.size(); }
  // What callers may use: status 200 with a non-empty body.
  bool usable() const { return status == 200 && !body.empty(); }
};

// GETs url. username and password (either may be empty) are given to the server only
// when it asks for them; credentials written in the URL (http://user:pass@host/...)
// are used when both are empty. A URL that begins with "file://" (exactly so) reads the
// rest of the URL as a local file path. timeoutMs above 0 shortens the whole request's
// time-out for this call (readers that retry, such as playback, must not wait long).
// abandon, when given, is asked while the request runs (at least about once a second
// even while nothing arrives): true gives the request up at once (status -1), for a
// reader whose thread has newer work waiting.
HttpResult http_get(const std::string& url, const std::string& username, const std::string& password,
                    long timeoutMs = 0, const std::function<bool()>& abandon = {});

// Logs "%s failed" for a failed HTTP library step, with the library's error code and
// text (code 0 gives " (0)").
void http_log_failure(const char* name, unsigned code = 0);

// Applies the shared configuration (user agent, time-outs, no proxy for loopback,
// protocols) to a libcurl easy handle (a CURL*), for other requests of the program
// that need their own method or body. Returns false when the client is not open.
bool http_configure_handle(void* curlEasy);

// Bytes of HTTP bodies received by this process, shared with the fetch engine.
std::atomic<uint64_t>& receivedBytes();

}  // namespace velmora
