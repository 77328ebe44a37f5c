#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "live/http_get.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP peer that answers each connection with a scripted reply, one
// connection at a time, and records the request headers it received.
class ScriptedServer {
 public:
  struct Reply {
    std::string bytes;
    bool hold = false;  // keep the connection open (silent) until the server stops
  };
  using Script = std::function<Reply(const std::string& request, int index)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  void Run() {
    // Bounded: at most 32 connections and 30 s in all.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int index = 0; index < 32 && !stop_ && std::chrono::steady_clock::now() < until;) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      const auto readUntil = std::chrono::steady_clock::now() + 5s;
      while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < readUntil &&
             !stop_) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        char buf[2048];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
      }
      const Reply reply = script_(request, index++);
      size_t sent = 0;
      while (sent < reply.bytes.size()) {
        const ssize_t n = send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      const auto holdUntil = std::chrono::steady_clock::now() + 10s;
      while (reply.hold && !stop_ && std::chrono::steady_clock::now() < holdUntil) std::this_thread::sleep_for(10ms);
      shutdown(fd, SHUT_WR);
      close(fd);
    }
  }

  Script script_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;  // guarded by lock_
};

std::string Response(int status, const std::string& reason, const std::string& body, bool withLength = true,
                     const std::string& extra = "") {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n" + extra;
  if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

std::string BodyText(const HttpResult& r) { return std::string(r.body.begin(), r.body.end()); }

class HttpGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-http-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    SetLogPath((dir_ / "log.txt").string());
    HttpClientOptions options;
    options.connectTimeoutMs = 3000;
    options.requestTimeoutMs = 10000;
    ASSERT_TRUE(http_client_open(options));
  }
  void TearDown() override {
    SetLogPath("");
    std::filesystem::remove_all(dir_);
    http_client_open();
  }
  std::string LogText() const {
    std::ifstream in(dir_ / "log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  std::filesystem::path dir_;
};

TEST_F(HttpGetTest, FileUrlsReadFromDisk) {
  const std::string missing = "file://" + (dir_ / "missing.jpg").string();
  HttpResult r = http_get(missing, "", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.length(), 0u);

  std::ofstream(dir_ / "empty.bin").close();
  r = http_get("file://" + (dir_ / "empty.bin").string(), "", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_FALSE(r.usable());

  std::ofstream(dir_ / "data.bin", std::ios::binary) << std::string("\x00\x01frame\xFF", 8);
  r = http_get("file://" + (dir_ / "data.bin").string(), "", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(BodyText(r), std::string("\x00\x01frame\xFF", 8));
  EXPECT_TRUE(r.usable());

  r = http_get("file://" + dir_.string(), "", "");  // a folder cannot be read
  EXPECT_EQ(r.status, 500);

  // Only the exact lower-case scheme reads files; anything else goes the network way.
  r = http_get("FILE://" + (dir_ / "data.bin").string(), "", "");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_TRUE(Logged("InternetConnect failed ("));
}

TEST_F(HttpGetTest, SendsOneCleanRequestAndCountsTheBody) {
  ScriptedServer server([](const std::string&, int) { return ScriptedServer::Reply{Response(200, "OK", "hello")}; });
  const uint64_t before = receivedBytes().load();
  const HttpResult r = http_get(server.url("/vljpeg?file=24010112.vlj&offset=0"), "", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(BodyText(r), "hello");
  EXPECT_EQ(receivedBytes().load() - before, 5u);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_EQ(request.rfind("GET /vljpeg?file=24010112.vlj&offset=0 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: Velmora NVR/1.0\r\n"), std::string::npos);
  EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(request.find("Pragma: no-cache\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Authorization"), std::string::npos);
}

TEST_F(HttpGetTest, BodyWithoutLengthIsReadToTheEnd) {
  const std::string body(300 * 1024, 'v');
  ScriptedServer server([&](const std::string&, int) { return ScriptedServer::Reply{Response(200, "OK", body, false)}; });
  const HttpResult r = http_get(server.url("/newfeed"), "", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.length(), body.size());
}

TEST_F(HttpGetTest, ErrorStatusesComeBackWithoutBodyAndAreLogged) {
  ScriptedServer server([](const std::string& request, int) {
    if (request.find("GET /moved") == 0) {
      return ScriptedServer::Reply{Response(302, "Found", "", true, "Location: /image.jpg\r\n")};
    }
    if (request.find("GET /image.jpg") == 0) return ScriptedServer::Reply{Response(200, "OK", "jpeg")};
    if (request.find("GET /broken") == 0) return ScriptedServer::Reply{Response(500, "Internal Server Error", "oops")};
    return ScriptedServer::Reply{Response(404, "Not Found", "<html>missing</html>")};
  });
  HttpResult r = http_get(server.url("/missing?x=1"), "", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_TRUE(Logged("url=/missing?x=1, error=404/Not Found"));
  r = http_get(server.url("/broken"), "", "");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(Logged("url=/broken, error=500/Internal Server Error"));
  r = http_get(server.url("/moved"), "", "");  // redirects are followed
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(BodyText(r), "jpeg");
}

TEST_F(HttpGetTest, CredentialsAreGivenOnlyWhenTheServerAsks) {
  auto script = [](const std::string& request, int) {
    if (request.find("Authorization: Basic dXNlcjpwYXNz\r\n") != std::string::npos) {  // user:pass
      return ScriptedServer::Reply{Response(200, "OK", "secret")};
    }
    return ScriptedServer::Reply{
        Response(401, "Unauthorized", "no", true, "WWW-Authenticate: Basic realm=\"cam\"\r\n")};
  };
  {
    ScriptedServer server(script);
    const HttpResult r = http_get(server.url("/jpeg.cgi"), "user", "pass");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(BodyText(r), "secret");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);  // first try goes without
  }
  {
    ScriptedServer server(script);
    const HttpResult r = http_get("http://user:pass@127.0.0.1:" + std::to_string(server.port()) + "/jpeg.cgi", "", "");
    EXPECT_EQ(r.status, 200);
  }
  {
    ScriptedServer server(script);
    EXPECT_EQ(http_get(server.url("/jpeg.cgi"), "user", "wrong").status, 401);
    EXPECT_EQ(http_get(server.url("/jpeg.cgi"), "", "").status, 401);
  }
}

TEST_F(HttpGetTest, ABodyThatBreaksOffIsNotReportedAsSuccess) {
  ScriptedServer server([](const std::string&, int) {
    std::string r = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\n";
    return ScriptedServer::Reply{r + std::string(40, 'x')};
  });
  const HttpResult r = http_get(server.url("/vljpeg?file=a.vlj&offset=0"), "", "");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_TRUE(Logged("InternetReadFile failed ("));
  EXPECT_TRUE(Logged("url=/vljpeg?file=a.vlj&offset=0"));
}

TEST_F(HttpGetTest, BodiesOverTheLimitAreDropped) {
  HttpClientOptions options;
  options.maxBodyBytes = 1000;
  ASSERT_TRUE(http_client_open(options));
  const std::string body(5000, 'b');
  ScriptedServer server([&](const std::string&, int index) {
    return ScriptedServer::Reply{Response(200, "OK", body, index == 0)};
  });
  for (int i = 0; i < 2; ++i) {  // with and without a declared length
    const HttpResult r = http_get(server.url("/big"), "", "");
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.length(), 0u) << i;
    EXPECT_FALSE(r.usable());
  }
  EXPECT_TRUE(Logged("http_get: body dropped (over the size limit); url=/big"));
}

TEST_F(HttpGetTest, FailuresBeforeAnyResponseReturnMinusOne) {
  // Nothing listens on a port that was just released.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  HttpResult r = http_get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/header?x", "", "");
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(Logged("HttpSendRequest failed (7: "));
  EXPECT_TRUE(Logged("url=/header?x"));

  r = http_get("http://127.0.0.1:99999/", "", "");
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(Logged("InternetCrackUrl failed ("));

  ScriptedServer server([](const std::string&, int) { return ScriptedServer::Reply{Response(200, "OK", "x")}; });
  http_client_close();
  r = http_get(server.url("/"), "", "");
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(Logged("InternetConnect failed ("));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpGetTest, ASilentServerTimesOut) {
  HttpClientOptions options;
  options.requestTimeoutMs = 500;
  ASSERT_TRUE(http_client_open(options));
  ScriptedServer server([](const std::string&, int) { return ScriptedServer::Reply{"", true}; });
  const HttpResult r = http_get(server.url("/jpeg.cgi"), "", "");
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(Logged("HttpSendRequest failed (28: "));
}

TEST_F(HttpGetTest, APerCallTimeOutShortensTheSharedOne) {
  HttpClientOptions options;
  options.requestTimeoutMs = 60000;
  ASSERT_TRUE(http_client_open(options));
  ScriptedServer server([](const std::string&, int) { return ScriptedServer::Reply{"", true}; });
  // Without the per-call limit this request would wait for the shared 60 s (or the stall
  // rule); with it, it gives up as a time-out.
  const HttpResult r = http_get(server.url("/jpeg.cgi"), "", "", 300);
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(Logged("HttpSendRequest failed (28: "));
}

}  // namespace
}  // namespace velmora
