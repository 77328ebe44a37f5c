// The fake camera over loopback, checked the way a camera client sees it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "live/camsim_process.h"
#include "live/crypto_key.h"
#include "live/http_get.h"
#include "media/jpeg.h"

namespace velmora {
namespace {

using test::CamsimProcess;
using namespace std::chrono_literals;

// A plain TCP client for what the HTTP client cannot show: endless streams, partial
// frames, silence.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { close(fd_); }
  bool connected() const { return connected_; }

  bool Get(const std::string& target, const std::string& extraHeaders = "") {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    return send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  bool SendText(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads until done(data) holds, the peer closes, timeoutMs pass or maxBytes are in.
  // Returns true when done(data) held.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs, size_t maxBytes = 8u << 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(data) && !eof && data.size() < maxBytes) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        eof = true;
        break;
      }
      ++reads;
      data.append(buf, static_cast<size_t>(n));
    }
    return done(data);
  }
  bool ReadToEnd(int timeoutMs) {
    ReadUntil([](const std::string&) { return false; }, timeoutMs);
    return eof;
  }

  std::string data;
  bool eof = false;
  int reads = 0;

 private:
  int fd_ = -1;
  bool connected_ = false;
};


size_t HeaderEnd(const std::string& data) {
  const size_t at = data.find("\r\n\r\n");
  return at == std::string::npos ? std::string::npos : at + 4;
}

// Cuts the JPEG parts of a multipart body; stops at the first incomplete part.
std::vector<std::string> Parts(const std::string& body) {
  std::vector<std::string> parts;
  size_t pos = 0;
  const std::string lengthTag = "Content-Length: ";
  while (body.compare(pos, 14, "--myboundary\r\n") == 0) {
    const size_t headEnd = body.find("\r\n\r\n", pos);
    const size_t lengthAt = body.find(lengthTag, pos);
    if (headEnd == std::string::npos || lengthAt == std::string::npos || lengthAt > headEnd) break;
    const size_t length = std::stoul(body.substr(lengthAt + lengthTag.size()));
    if (headEnd + 4 + length + 2 > body.size()) break;
    parts.push_back(body.substr(headEnd + 4, length));
    EXPECT_EQ(body.compare(headEnd + 4 + length, 2, "\r\n"), 0);
    pos = headEnd + 4 + length + 2;
  }
  return parts;
}

bool IsCompleteJpeg(const std::string& j) {
  return j.size() > 4 && static_cast<uint8_t>(j[0]) == 0xFF && static_cast<uint8_t>(j[1]) == 0xD8 &&
         static_cast<uint8_t>(j[j.size() - 2]) == 0xFF && static_cast<uint8_t>(j[j.size() - 1]) == 0xD9;
}

uint32_t Be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

// Reference decryption, block by block as the frame format describes it: the counter
// block (12 bytes of the frame and a 32-bit big-endian block number from 0) encrypted
// in electronic-codebook mode gives 16 keystream bytes.
std::string Decrypt(std::string frame, const std::array<uint8_t, 32>& key) {
  const size_t offset = (static_cast<uint8_t>(frame[26]) << 8) | static_cast<uint8_t>(frame[27]);
  const size_t size = Be32(frame, 28);
  uint8_t counter[16] = {0};
  std::copy(frame.begin() + 14, frame.begin() + 26, counter);
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  for (size_t done = 0; done < size; done += 16) {
    uint8_t stream[16];
    int n = 0;
    EVP_EncryptUpdate(ctx.get(), stream, &n, counter, 16);
    for (size_t i = 0; i < 16 && done + i < size; ++i) frame[offset + done + i] ^= static_cast<char>(stream[i]);
    for (int b = 15; b >= 12 && ++counter[b] == 0; --b) {
    }
  }
  return frame;
}

// --- one server with a camera per fault ---------------------------------------------

enum Cam { kNormal, kRefuse, kStall, kStop, kCloseMid, kGarbage, kBigFrame, kBigHeader, k401, k404, k500, kSlow };

class CamsimFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cams_ = new CamsimProcess({"--cameras", "12", "--width", "160", "--height", "120", "--frames", "4",
                               "--stall-ms", "2000", "--stop-after", "2", "--byte-interval-us", "50",
                               "--fault", "1:refuse", "--fault", "2:stall", "--fault", "3:stop", "--fault",
                               "4:close-mid-frame", "--fault", "5:garbage", "--fault", "6:big-frame", "--fault",
                               "7:big-header", "--fault", "8:status-401", "--fault", "9:status-404", "--fault",
                               "10:status-500", "--fault", "11:slow"});
    http_client_open();
  }
  static void TearDownTestSuite() {
    delete cams_;
    cams_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(cams_->ok()) << cams_->error(); }

  static CamsimProcess* cams_;
};
CamsimProcess* CamsimFaults::cams_ = nullptr;

TEST_F(CamsimFaults, SnapshotIsOneDecodableJpegThenClose) {
  RawConnection c(cams_->port(kNormal));
  ASSERT_TRUE(c.Get("/jpeg.cgi"));
  ASSERT_TRUE(c.ReadToEnd(5000));
  const size_t body = HeaderEnd(c.data);
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(c.data.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(c.data.find("Content-Type: image/jpeg\r\n"), std::string::npos);
  const std::string jpeg = c.data.substr(body);
  EXPECT_NE(c.data.find("Content-Length: " + std::to_string(jpeg.size()) + "\r\n"), std::string::npos);
  auto image = ImageFromBuffer(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 160);
  EXPECT_EQ(image->height(), 120);

  const HttpResult r = http_get(cams_->url(kNormal, "/jpeg.cgi?3"), "", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(ImageFromBuffer(r.body.data(), r.body.size()));
  EXPECT_EQ(http_get(cams_->url(kNormal, "/jpeg.cgi?16"), "", "").status, 404);  // inputs 0..15
  EXPECT_EQ(http_get(cams_->url(kNormal, "/nothing.cgi"), "", "").status, 404);
}

TEST_F(CamsimFaults, MjpegStreamCarriesBoundedPartsWithWholeFrames) {
  for (const std::string target : {"/nph-mjpeg.cgi", "/nph-mjpeg.cgi?fps=50", "/nph-mjpeg.cgi?2&fps=40"}) {
    RawConnection c(cams_->port(kNormal));
    ASSERT_TRUE(c.Get(target));
    ASSERT_TRUE(c.ReadUntil(
        [](const std::string& d) { return HeaderEnd(d) != std::string::npos && Parts(d.substr(HeaderEnd(d))).size() >= 5; },
        10000))
        << target;
    EXPECT_EQ(c.data.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(c.data.find("Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n"), std::string::npos);
    EXPECT_FALSE(c.eof);
    const auto parts = Parts(c.data.substr(HeaderEnd(c.data)));
    for (const std::string& part : parts) {
      ASSERT_TRUE(IsCompleteJpeg(part));
      EXPECT_TRUE(ImageFromBuffer(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
    }
    EXPECT_NE(parts[0], parts[1]);  // the pattern moves
  }
}

TEST_F(CamsimFaults, PerRequestFaultOverridesTheCamera) {
  EXPECT_EQ(http_get(cams_->url(kNormal, "/jpeg.cgi?fault=status-500"), "", "").status, 500);
  EXPECT_EQ(http_get(cams_->url(kNormal, "/jpeg.cgi?1&fault=status-404"), "", "").status, 404);
  RawConnection c(cams_->port(kNormal));
  ASSERT_TRUE(c.Get("/jpeg.cgi?fault=refuse"));
  EXPECT_TRUE(c.ReadToEnd(3000));
  EXPECT_EQ(c.data, "");
  EXPECT_EQ(http_get(cams_->url(kNormal, "/jpeg.cgi?fault=bogus"), "", "").status, 400);
}

TEST_F(CamsimFaults, RefuseClosesAtAccept) {
  RawConnection c(cams_->port(kRefuse));
  ASSERT_TRUE(c.connected());
  EXPECT_TRUE(c.ReadToEnd(3000));
  EXPECT_EQ(c.data, "");
  EXPECT_EQ(http_get(cams_->url(kRefuse, "/jpeg.cgi"), "", "").status, -1);
}

TEST_F(CamsimFaults, StallAnswersNothingAndLetsGoLater) {
  RawConnection c(cams_->port(kStall));
  ASSERT_TRUE(c.Get("/nph-mjpeg.cgi"));
  EXPECT_FALSE(c.ReadUntil([](const std::string& d) { return !d.empty(); }, 300));
  EXPECT_TRUE(c.ReadToEnd(10000));  // held for --stall-ms, then closed
  EXPECT_EQ(c.data, "");
}

TEST_F(CamsimFaults, StopSendsSomeFramesThenGoesSilent) {
  RawConnection c(cams_->port(kStop));
  ASSERT_TRUE(c.Get("/nph-mjpeg.cgi?fps=50"));
  EXPECT_FALSE(c.ReadUntil([](const std::string& d) { return HeaderEnd(d) != std::string::npos &&
                                                             Parts(d.substr(HeaderEnd(d))).size() > 2; },
                           1500));
  ASSERT_NE(HeaderEnd(c.data), std::string::npos);
  EXPECT_EQ(Parts(c.data.substr(HeaderEnd(c.data))).size(), 2u);

  RawConnection snap(cams_->port(kStop));
  ASSERT_TRUE(snap.Get("/jpeg.cgi"));
  EXPECT_FALSE(snap.ReadUntil([](const std::string& d) { return IsCompleteJpeg(d.substr(std::min(d.size(), HeaderEnd(d)))); }, 1000));
  EXPECT_FALSE(snap.eof);
  EXPECT_GT(snap.data.size(), HeaderEnd(snap.data));  // half a frame arrived
}

TEST_F(CamsimFaults, CloseMidFrameLeavesAnIncompleteFrame) {
  RawConnection c(cams_->port(kCloseMid));
  ASSERT_TRUE(c.Get("/nph-mjpeg.cgi"));
  ASSERT_TRUE(c.ReadToEnd(5000));
  const std::string body = c.data.substr(HeaderEnd(c.data));
  EXPECT_EQ(Parts(body).size(), 2u);
  const size_t lastStart = body.rfind("\xFF\xD8");
  EXPECT_EQ(body.find("\xFF\xD9", lastStart), std::string::npos);  // third frame never ends

  const HttpResult r = http_get(cams_->url(kCloseMid, "/jpeg.cgi"), "", "");
  EXPECT_EQ(r.status, -1);  // shorter than its Content-Length
}

TEST_F(CamsimFaults, GarbageHasNoStartMarkerButEndMarkers) {
  RawConnection c(cams_->port(kGarbage));
  ASSERT_TRUE(c.Get("/nph-mjpeg.cgi"));
  ASSERT_TRUE(c.ReadToEnd(5000));
  EXPECT_EQ(c.data.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  const std::string body = c.data.substr(HeaderEnd(c.data));
  EXPECT_GE(body.size(), 60000u);
  EXPECT_EQ(body.find("\xFF\xD8"), std::string::npos);
  EXPECT_NE(body.find("\xFF\xD9"), std::string::npos);
}

TEST_F(CamsimFaults, BigFrameIsOverFourMebibytesAndStillDecodes) {
  const HttpResult r = http_get(cams_->url(kBigFrame, "/jpeg.cgi"), "", "");
  ASSERT_EQ(r.status, 200);
  EXPECT_GT(r.length(), 4u * 1024 * 1024);
  auto image = ImageFromBuffer(r.body.data(), r.body.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 160);
}

TEST_F(CamsimFaults, BigHeaderNeverEnds) {
  RawConnection c(cams_->port(kBigHeader));
  ASSERT_TRUE(c.Get("/nph-mjpeg.cgi"));
  ASSERT_TRUE(c.ReadToEnd(5000));
  EXPECT_GT(c.data.size(), 65536u);
  EXPECT_EQ(c.data.find("\r\n\r\n"), std::string::npos);
}

TEST_F(CamsimFaults, StatusFaultsAnswerWithTheirStatus) {
  EXPECT_EQ(http_get(cams_->url(k401, "/jpeg.cgi"), "", "").status, 401);
  EXPECT_EQ(http_get(cams_->url(k404, "/jpeg.cgi"), "", "").status, 404);
  EXPECT_EQ(http_get(cams_->url(k500, "/nph-mjpeg.cgi"), "", "").status, 500);
  RawConnection c(cams_->port(k404));
  ASSERT_TRUE(c.Get("/jpeg.cgi"));
  ASSERT_TRUE(c.ReadToEnd(3000));
  EXPECT_EQ(c.data.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
}

TEST_F(CamsimFaults, SlowSendsTheSameSnapshotInTinyPieces) {
  RawConnection c(cams_->port(kSlow));
  ASSERT_TRUE(c.Get("/jpeg.cgi"));
  ASSERT_TRUE(c.ReadToEnd(30000));
  const std::string jpeg = c.data.substr(HeaderEnd(c.data));
  ASSERT_TRUE(IsCompleteJpeg(jpeg));
  EXPECT_TRUE(ImageFromBuffer(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
  EXPECT_GT(c.reads, 10);
}

TEST_F(CamsimFaults, StatsCountTheRequests) {
  const HttpResult r = http_get(cams_->url(kNormal, "/camsim/stats"), "", "");
  ASSERT_EQ(r.status, 200);
  const std::string text(r.body.begin(), r.body.end());
  EXPECT_NE(text.find("camera=0 port=" + std::to_string(cams_->port(kNormal))), std::string::npos) << text;
  EXPECT_NE(text.find("requests="), std::string::npos);
}

// --- authentication and the clock ---------------------------------------------------

TEST(CamsimAuth, BasicAuthenticationAndClockSetting) {
  CamsimProcess cams({"--width", "64", "--height", "48", "--frames", "2", "--user", "admin", "--password", "secret"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  http_client_open();
  EXPECT_EQ(http_get(cams.url(0, "/jpeg.cgi"), "", "").status, 401);
  EXPECT_EQ(http_get(cams.url(0, "/jpeg.cgi"), "admin", "wrong").status, 401);
  EXPECT_EQ(http_get(cams.url(0, "/jpeg.cgi"), "admin", "secret").status, 200);
  EXPECT_EQ(http_get("http://admin:secret@127.0.0.1:" + std::to_string(cams.port()) + "/jpeg.cgi", "", "").status, 200);

  RawConnection challenge(cams.port());
  ASSERT_TRUE(challenge.Get("/nph-mjpeg.cgi"));
  ASSERT_TRUE(challenge.ReadToEnd(3000));
  EXPECT_NE(challenge.data.find("WWW-Authenticate: Basic realm=\"camsim\"\r\n"), std::string::npos);

  const std::string body = "mode=manual&date=2024-02-29&time=23:59:58";
  const std::string post = "POST admin.cgi?datetime HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n";
  {
    RawConnection c(cams.port());
    ASSERT_TRUE(c.SendText(post + "\r\n" + body));
    ASSERT_TRUE(c.ReadToEnd(3000));
    EXPECT_EQ(c.data.rfind("HTTP/1.0 401 ", 0), 0u);
  }
  {
    RawConnection c(cams.port());
    ASSERT_TRUE(c.SendText(post + "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n" + body));
    ASSERT_TRUE(c.ReadToEnd(3000));
    EXPECT_EQ(c.data.rfind("HTTP/1.0 200 OK", 0), 0u) << c.data;
  }
  {
    RawConnection c(cams.port());  // with a leading slash, and a malformed time
    const std::string bad = "mode=manual&date=2024-1-1&time=1:2";
    ASSERT_TRUE(c.SendText("POST /admin.cgi?datetime HTTP/1.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"
                           "Content-Length: " + std::to_string(bad.size()) + "\r\n\r\n" + bad));
    ASSERT_TRUE(c.ReadToEnd(3000));
    EXPECT_EQ(c.data.rfind("HTTP/1.0 400 ", 0), 0u);
  }
  EXPECT_EQ(http_get(cams.url(0, "/admin.cgi?datetime"), "admin", "secret").status, 405);
  const HttpResult clock = http_get(cams.url(0, "/camsim/datetime"), "", "");
  ASSERT_EQ(clock.status, 200);
  EXPECT_EQ(std::string(clock.body.begin(), clock.body.end()), "posts=1\ndate=2024-02-29\ntime=23:59:58\n");
}

// --- frame variants --------------------------------------------------------------------

TEST(CamsimFrames, EncryptedFramesDecryptWithTheSharedKey) {
  CamsimProcess cams({"--cameras", "2", "--width", "160", "--height", "120", "--frames", "3", "--encrypt", "1"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  http_client_open();
  for (int i = 0; i < 3; ++i) {
    const HttpResult r = http_get(cams.url(1, "/jpeg.cgi"), "", "");
    ASSERT_EQ(r.status, 200);
    const std::string frame(r.body.begin(), r.body.end());
    ASSERT_EQ(frame.substr(0, 4), "\xFF\xD8\xFF\xEA");
    EXPECT_EQ(Be32(frame, 10), frame.size());  // image_size
    const size_t offset = (static_cast<uint8_t>(frame[26]) << 8) | static_cast<uint8_t>(frame[27]);
    EXPECT_GE(offset, 32u);
    EXPECT_LE(offset + Be32(frame, 28), frame.size());
    EXPECT_FALSE(ImageFromBuffer(r.body.data(), r.body.size()));  // scrambled as sent
    const std::string plain = Decrypt(frame, kDefaultFrameKey);
    auto image = ImageFromBuffer(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(image->width(), 160);
  }
  const HttpResult plain = http_get(cams.url(0, "/jpeg.cgi"), "", "");
  EXPECT_NE(std::string(plain.body.begin(), plain.body.begin() + 4), "\xFF\xD8\xFF\xEA");
}

TEST(CamsimFrames, KeyFileReplacesTheDefaultKey) {
  const auto keyPath = std::filesystem::temp_directory_path() / ("camsim-key-" + std::to_string(getpid()));
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 9 + 1);
  std::ofstream(keyPath, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), 32);
  CamsimProcess cams({"--width", "64", "--height", "48", "--frames", "1", "--encrypt", "all", "--key-file",
                      keyPath.string()});
  std::filesystem::remove(keyPath);
  ASSERT_TRUE(cams.ok()) << cams.error();
  http_client_open();
  const HttpResult r = http_get(cams.url(0, "/jpeg.cgi"), "", "");
  ASSERT_EQ(r.status, 200);
  const std::string frame(r.body.begin(), r.body.end());
  const std::string good = Decrypt(frame, key);
  const std::string wrong = Decrypt(frame, kDefaultFrameKey);
  EXPECT_TRUE(ImageFromBuffer(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
  EXPECT_FALSE(ImageFromBuffer(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size()));
}

// The 32-byte block of the motion segment of the given form, or empty.
std::string MotionSegment(const std::string& jpeg, bool tagged) {
  const std::string head = tagged ? std::string("\xFF\xEA\x00\x26VLM0", 8) : std::string("\xFF\xEA\x00\x22", 4);
  const size_t at = jpeg.find(head);
  if (at == std::string::npos || at + head.size() + 32 > jpeg.size()) return {};
  EXPECT_GT(at, 2u);  // never directly behind the start marker
  return jpeg.substr(at + head.size(), 32);
}

TEST(CamsimFrames, MotionBlocksInBothSegmentForms) {
  CamsimProcess cams({"--cameras", "3", "--width", "160", "--height", "120", "--frames", "4", "--motion", "0:short",
                      "--motion", "1:tagged", "--motion", "2:short", "--encrypt", "2"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  http_client_open();
  for (int camera = 0; camera < 2; ++camera) {
    int moving = 0, quiet = 0;
    for (int i = 0; i < 4; ++i) {
      const HttpResult r = http_get(cams.url(camera, "/jpeg.cgi"), "", "");
      ASSERT_EQ(r.status, 200);
      const std::string jpeg(r.body.begin(), r.body.end());
      EXPECT_TRUE(ImageFromBuffer(r.body.data(), r.body.size()));
      const std::string block = MotionSegment(jpeg, camera == 1);
      ASSERT_EQ(block.size(), 32u) << camera;
      EXPECT_TRUE(MotionSegment(jpeg, camera != 1).empty());
      (block == std::string(32, '\0') ? quiet : moving) += 1;
    }
    EXPECT_EQ(moving, 2) << camera;  // half of the cycle moves
    EXPECT_EQ(quiet, 2) << camera;
  }
  // Encrypted and with a motion block: the block is readable once decrypted.
  const HttpResult r = http_get(cams.url(2, "/jpeg.cgi"), "", "");
  const std::string plain = Decrypt(std::string(r.body.begin(), r.body.end()), kDefaultFrameKey);
  EXPECT_EQ(MotionSegment(plain, false).size(), 32u);
  EXPECT_TRUE(ImageFromBuffer(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
}

TEST(CamsimFrames, PaddedFramesAndExifThumbnailsAsCamerasSendThem) {
  CamsimProcess cams({"--cameras", "3", "--width", "160", "--height", "120", "--frames", "2", "--pad", "0:5",
                      "--exif", "1,2", "--motion", "2:tagged"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  http_client_open();
  const HttpResult plainAnswer = http_get(cams.url(0, "/jpeg.cgi?fault=none"), "", "");
  ASSERT_EQ(plainAnswer.status, 200);
  const std::string padded(plainAnswer.body.begin(), plainAnswer.body.end());
  EXPECT_EQ(padded.substr(padded.size() - 7), std::string(5, '\0') + "\xFF\xD9");
  EXPECT_TRUE(ImageFromBuffer(plainAnswer.body.data(), plainAnswer.body.size()));

  for (int camera = 1; camera <= 2; ++camera) {
    SCOPED_TRACE(camera);
    const HttpResult r = http_get(cams.url(camera, "/jpeg.cgi"), "", "");
    ASSERT_EQ(r.status, 200);
    const std::string jpeg(r.body.begin(), r.body.end());
    // FF D8, then APP1 "Exif" with a little-endian TIFF structure whose second directory
    // names the thumbnail's offset and length.
    ASSERT_EQ(jpeg.compare(2, 2, "\xFF\xE1"), 0);
    ASSERT_EQ(jpeg.compare(6, 10, std::string("Exif\0\0II*\0", 10)), 0);
    const size_t tiff = 12;
    auto le32 = [&jpeg](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(jpeg[at])) |
             (static_cast<uint32_t>(static_cast<uint8_t>(jpeg[at + 1])) << 8) |
             (static_cast<uint32_t>(static_cast<uint8_t>(jpeg[at + 2])) << 16) |
             (static_cast<uint32_t>(static_cast<uint8_t>(jpeg[at + 3])) << 24);
    };
    const size_t ifd1 = tiff + le32(tiff + 10);
    ASSERT_EQ(static_cast<uint8_t>(jpeg[ifd1 + 2]), 0x01);  // tag 0x0201
    const size_t at = tiff + le32(ifd1 + 2 + 8);
    const size_t length = le32(ifd1 + 2 + 12 + 8);
    const size_t segmentEnd = 4 + ((static_cast<uint8_t>(jpeg[4]) << 8) | static_cast<uint8_t>(jpeg[5]));
    ASSERT_EQ(at + length, segmentEnd) << "the thumbnail ends the segment";
    auto thumbnail = ImageFromBuffer(reinterpret_cast<const uint8_t*>(jpeg.data()) + at, length);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), 20);
    auto whole = ImageFromBuffer(r.body.data(), r.body.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 160);
  }
  const HttpResult withMotion = http_get(cams.url(2, "/jpeg.cgi"), "", "");
  EXPECT_EQ(MotionSegment(std::string(withMotion.body.begin(), withMotion.body.end()), true).size(), 32u);

  // Bad lists and sizes stop the server before it listens.
  for (const char* bad : {"0:0", "0:65537", "1", "0:x"}) {
    CamsimProcess refused({"--pad", bad}, 3000);
    EXPECT_FALSE(refused.ok()) << bad;
  }
  CamsimProcess noCamera({"--cameras", "2", "--exif", "2"}, 3000);
  EXPECT_FALSE(noCamera.ok());
}

TEST(CamsimFrames, H264StreamCarriesMotionBlocksInSeiUnits) {
  CamsimProcess cams({"--width", "64", "--height", "48", "--frames", "4", "--h264-fps", "100"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  RawConnection c(cams.port());
  ASSERT_TRUE(c.Get("/video/nph-h264.cgi?res=half"));
  ASSERT_TRUE(c.ReadUntil([](const std::string& d) { return d.size() > 12000; }, 10000));
  ASSERT_EQ(c.data.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  const std::string units = c.data.substr(HeaderEnd(c.data));
  const std::string startCode("\x00\x00\x00\x01", 4);
  ASSERT_EQ(units.rfind(startCode, 0), 0u);  // the first unit starts the body
  std::vector<size_t> starts;
  for (size_t at = units.find(startCode); at != std::string::npos; at = units.find(startCode, at + 4)) starts.push_back(at);
  std::set<int> types;
  int moving = 0, quiet = 0;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::string unit = units.substr(starts[i], starts[i + 1] - starts[i]);
    types.insert(static_cast<uint8_t>(unit[4]) & 0x1F);
    if ((static_cast<uint8_t>(unit[4]) & 0x1F) != 6) continue;
    ASSERT_EQ(unit.substr(4, 3), std::string("\x06\x05\x30", 3));
    // The block after 23 bytes, emulation-prevention bytes dropped.
    std::string block;
    int zeros = 0;
    for (size_t p = 23; p < unit.size() && block.size() < 32; ++p) {
      const uint8_t b = static_cast<uint8_t>(unit[p]);
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      block += static_cast<char>(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    ASSERT_EQ(block.size(), 32u);
    (block == std::string(32, '\0') ? quiet : moving) += 1;
  }
  EXPECT_TRUE(types.count(6) && types.count(7) && types.count(8) && types.count(5) && types.count(1));
  EXPECT_GT(moving, 0);
  EXPECT_GT(quiet, 0);
}

// --- the process helper ---------------------------------------------------------------

TEST(CamsimProcessTest, ManyCamerasOnTheirOwnPortsAndCleanExit) {
  auto cams = std::make_unique<CamsimProcess>(std::vector<std::string>{"--cameras", "20", "--width", "32", "--height",
                                                                       "32", "--frames", "2", "--quiet"});
  ASSERT_TRUE(cams->ok()) << cams->error();
  ASSERT_EQ(cams->ports().size(), 20u);
  std::set<uint16_t> distinct(cams->ports().begin(), cams->ports().end());
  EXPECT_EQ(distinct.size(), 20u);
  http_client_open();
  for (int i = 0; i < 20; i += 5) EXPECT_EQ(http_get(cams->url(i, "/jpeg.cgi"), "", "").status, 200) << i;
  const uint16_t port = cams->port(0);
  EXPECT_TRUE(cams->Stop());  // SIGTERM ends it with status 0
  RawConnection after(port);
  EXPECT_FALSE(after.connected());

  CamsimProcess bad({"--cameras", "0"});
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace velmora
