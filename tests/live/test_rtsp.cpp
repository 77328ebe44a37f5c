// H.264 and H.265 cameras: RTSP streams from the GStreamer fake recorded picture by
// picture, a camera below one picture a second, the reconnect after the server went
// away, streams that never yield a picture or speak no RTSP at all (and how often they
// are tried again), and the HTTP H.264 script of the fake camera in its real-picture
// mode.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim_process.h"
#include "live/h264.h"
#include "live/retry_rules.h"
#include "live/rtsp.h"
#include "platform/clock.h"
#include "rtsp_fake_process.h"
#include "test_fetch_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::CamsimProcess;
using test::LiveTest;
using test::RtspFakeProcess;
using test::WaitUntil;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The tick the retry rules read; the tests move it. The time of day starts at the real one.
platform::ManualClock g_clock;

// A frame the recorder was handed: the device, the JPEG and the wall clock then.
struct Recorded {
  std::string device;
  std::string jpeg;
  int64_t atMs = 0;
};

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server's side of an RTSP exchange that announces one H.264 track over TCP; the
// reply to one request (its CSeq copied), or "" when the request is not complete yet.
std::string RtspReply(const std::string& request) {
  if (request.find("\r\n\r\n") == std::string::npos) return "";
  std::string cseq = "0";
  const std::size_t at = request.find("CSeq:");
  if (at != std::string::npos) {
    std::size_t from = at + 5;
    while (from < request.size() && request[from] == ' ') ++from;
    cseq = request.substr(from, request.find("\r\n", from) - from);
  }
  std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
  if (request.rfind("OPTIONS", 0) == 0) return head + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
  if (request.rfind("DESCRIBE", 0) == 0) {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fake\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track0\r\n";
    return head + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
           sdp;
  }
  if (request.rfind("SETUP", 0) == 0) {
    return head + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711\r\n\r\n";
  }
  return head + "Session: 4711\r\n\r\n";
}

// A loopback server speaking nonsense. Plain: every connection gets lines of bytes
// that are no RTSP reply. After a handshake: the RTSP exchange completes, then the
// interleaved channel carries random bytes instead of RTP. Serves at most
// maxConnections, each for at most two seconds.
class GarbageServer {
 public:
  explicit GarbageServer(int maxConnections, bool handshake = false) : handshake_(handshake) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, maxConnections] {
      for (int i = 0; i < maxConnections && !stop_; ++i) {
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0) return;
        ++accepted_;
        if (handshake_ && !Handshake(client)) {
          ::close(client);
          continue;
        }
        std::string noise;
        if (handshake_) {
          // Interleaved frames ('$', channel, length) around random payloads, and stray
          // bytes between them.
          uint32_t x = 0x9E3779B9u;
          for (int frame = 0; frame < 40; ++frame) {
            const int length = 20 + frame * 37 % 900;
            noise += '$';
            noise += static_cast<char>(frame % 3 == 0 ? 1 : 0);
            noise += static_cast<char>(length >> 8);
            noise += static_cast<char>(length & 0xFF);
            for (int i = 0; i < length + (frame % 5 == 0 ? 7 : 0); ++i) {
              x ^= x << 13;
              x ^= x >> 17;
              x ^= x << 5;
              noise += static_cast<char>(x);
            }
          }
        } else {
          for (int line = 0; line < 64; ++line) noise += "\x01\xFE garbage \x7F" + std::to_string(line * 7919) + "\r\n";
        }
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          if (::send(client, noise.data(), noise.size(), MSG_NOSIGNAL) < 0) break;
          std::this_thread::sleep_for(50ms);
        }
        ::close(client);
      }
    });
  }
  ~GarbageServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  // Answers requests until PLAY was answered (at most 8 requests, 2 s).
  bool Handshake(int client) {
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string pending;
    for (int requests = 0; requests < 8 && !stop_;) {
      char buf[2048];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
      const std::string reply = RtspReply(pending);
      if (reply.empty()) continue;
      const bool play = pending.rfind("PLAY", 0) == 0;
      pending.clear();
      ++requests;
      if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return false;
      if (play) return true;
    }
    return false;
  }

  bool handshake_ = false;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class RtspTest : public LiveTest {
 protected:
  static void SetUpTestSuite() {
    fake_ = new RtspFakeProcess({"--width", std::to_string(kWidth), "--height", std::to_string(kHeight), "--fps", "25",
                                 "--no-key-frames"});
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    LiveTest::SetUp();
    ASSERT_TRUE(fake_->ok()) << fake_->error();
    RtspOptions options;
    options.openTimeoutMs = 5000;
    options.readTimeoutMs = 3000;
    options.pictureTimeoutMs = 2000;
    SetRtspOptions(options);
    g_clock.setSteadyMs(100000);
    g_clock.setWallMs(platform::SystemClock().wallMs());
    useClock_.emplace(g_clock);
    upper_.onRecordFrame = [this](GroupRecord& record, ImageHolder& frame, uint8_t* headroom,
                                       std::size_t length) {
      // The headroom and the 4 bytes behind the JPEG are the recorder's to write.
      std::memset(headroom, 0xA5, kStreamHeadroom);
      std::memset(headroom + kStreamHeadroom + length, 0x5A, kStreamTrailer);
      std::lock_guard<std::mutex> guard(recordedLock_);
      recorded_.push_back(Recorded{record.name,
                                   std::string(reinterpret_cast<const char*>(headroom + kStreamHeadroom), length),
                                   WallMs()});
      EXPECT_EQ(frame.length, length);
    };
  }

  void TearDown() override {
    for (auto& record : records_) viewthread_refresh(*record, false);
    EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 5s)) << "RTSP threads did not end";
    records_.clear();
    EXPECT_TRUE(WaitUntil([] { return RtspSessionsAlive() == 0 && FetchConnectionsAlive() == 0; }, 5s));
    useClock_.reset();
    SetRtspOptions(RtspOptions());
    LiveTest::TearDown();
  }

  std::shared_ptr<GroupRecord> Device(const std::string& name, const std::string& location, uint32_t updateDelay,
                                      int slot) {
    auto record = CreateRecord(EntryKind::HTTPDevice, name);
    record->location = location;
    record->updateDelay = updateDelay;
    record->enabled = true;
    record->fetchActive = true;
    record->viewIndex = slot;
    record->shownIn = &TestViewSlots();
    record->fetchIndex = slot;
    record->path = name;
    TestViewSlots().SetCaptionAndClear(slot, "Connecting to " + name);
    records_.push_back(record);
    return record;
  }

  std::vector<Recorded> RecordedOf(const std::string& device) {
    std::lock_guard<std::mutex> guard(recordedLock_);
    std::vector<Recorded> out;
    for (const Recorded& r : recorded_) {
      if (r.device == device) out.push_back(r);
    }
    return out;
  }
  std::size_t RecordedCount(const std::string& device) { return RecordedOf(device).size(); }

  static void* Connection(GroupRecord& r) {
    std::lock_guard<std::mutex> guard(r.fetchLock);
    return r.live.connection.get();
  }
  static uint32_t LastTick(GroupRecord& r) {
    std::lock_guard<std::mutex> guard(r.fetchLock);
    return r.lastUpdateTick;
  }
  static int Frames(GroupRecord& r) {
    std::lock_guard<std::mutex> guard(r.fetchLock);
    return r.frameCount;
  }
  static bool WaitText(int slot, const std::string& text, std::chrono::milliseconds timeout = 8s) {
    return WaitUntil([slot, &text] { return TestViewSlots().Text(slot) == text; }, timeout);
  }
  static std::pair<int, int> SlotSize(int slot) {
    std::pair<int, int> size{-1, -1};
    TestViewSlots().at(slot)->Read([&size](const ViewSlotState& s) {
      if (s.image != nullptr && s.image->image) size = {s.image->image->width(), s.image->image->height()};
    });
    return size;
  }

  // Every record a whole JPEG of the stream's size, in time order, at about the rate.
  void CheckRecords(const std::string& device, double expectedFps) {
    const std::vector<Recorded> records = RecordedOf(device);
    ASSERT_GE(records.size(), 8u) << device;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Recorded& r = records[i];
      ASSERT_GE(r.jpeg.size(), 4u);
      EXPECT_EQ(static_cast<uint8_t>(r.jpeg[0]), 0xFF);
      EXPECT_EQ(static_cast<uint8_t>(r.jpeg[1]), 0xD8);
      std::unique_ptr<Image> image = ImageFromBuffer(reinterpret_cast<const uint8_t*>(r.jpeg.data()), r.jpeg.size());
      ASSERT_TRUE(image) << device << " record " << i << " does not decode";
      EXPECT_EQ(image->width(), kWidth);
      EXPECT_EQ(image->height(), kHeight);
      if (i > 0) {
        EXPECT_GE(r.atMs, records[i - 1].atMs) << device << " record " << i;
      }
    }
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer slows decoding so much that pictures queue up in the socket and
    // then arrive together: their arrival times tell nothing about the rate kept.
    return;
#endif
    // The rate over the records after the first (the first picture starts the ticks).
    const double seconds = static_cast<double>(records.back().atMs - records[1].atMs) / 1000.0;
    ASSERT_GT(seconds, 0.5);
    const double fps = static_cast<double>(records.size() - 2) / seconds;
    EXPECT_GT(fps, expectedFps * 0.7) << device;
    EXPECT_LT(fps, expectedFps * 1.3) << device;
  }

  static RtspFakeProcess* fake_;
  std::vector<std::shared_ptr<GroupRecord>> records_;
  std::optional<platform::ScopedClock> useClock_;  // g_clock, from SetUp to TearDown
  std::mutex recordedLock_;
  std::vector<Recorded> recorded_;  // guarded by recordedLock_
};

RtspFakeProcess* RtspTest::fake_ = nullptr;

// Waits for pictures stretch under the thread sanitizer, which slows decoding several times.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlow = 3;
#else
constexpr int kSlow = 1;
#endif

TEST_F(RtspTest, H264AndH265AreRecordedPictureByPictureAtTheAskedRateWithoutCredentialsInTheLog) {
  auto h264 = Device("Drive", fake_->url("/h264"), 100, 0);  // 10 of the 25 pictures a second
  h264->username = "viewer";
  h264->password = "p@ss:w/rd";
  auto h265 = Device("Garden", fake_->url("/h265"), 200, 1);  // 5 a second
  auto full = Device("Hall", fake_->url("/h264"), 0, 2);      // every picture
  EXPECT_TRUE(IsRtspDevice(*h264));
  viewthread_iocp(*h264);
  viewthread_iocp(*h265);
  viewthread_iocp(*full);
  // Each session starts on its own; a slow machine may start one seconds after the others.
  ASSERT_TRUE(WaitUntil(
      [&] { return RecordedCount("Drive") >= 30 && RecordedCount("Garden") >= 15 && RecordedCount("Hall") >= 8; },
      kSlow * 20s))
      << RecordedCount("Drive") << " / " << RecordedCount("Garden") << " / " << RecordedCount("Hall") << "\n"
      << LogText();
  CheckRecords("Drive", 10);
  CheckRecords("Garden", 5);
  CheckRecords("Hall", 25);

  // Shown like an MJPEG camera's frames: picture, caption, no error mark.
  EXPECT_EQ(SlotSize(0), std::make_pair(kWidth, kHeight));
  EXPECT_EQ(SlotSize(1), std::make_pair(kWidth, kHeight));
  EXPECT_EQ(TestViewSlots().Text(0).rfind("Drive", 0), 0u) << TestViewSlots().Text(0);
  EXPECT_FALSE(TestViewSlots().ErrorMark(0)) << TestViewSlots().Text(0) << "\n" << LogText();
  EXPECT_FALSE(TestViewSlots().ErrorMark(1)) << TestViewSlots().Text(1);
  EXPECT_TRUE(LogHas("connected to 'Drive'"));
  EXPECT_FALSE(LogHas("p@ss")) << "the password reached the log";
  EXPECT_FALSE(LogHas("p%40ss")) << "the encoded password reached the log";

  // Stopping lets go of the session; its thread ends by itself, promptly.
  const auto before = std::chrono::steady_clock::now();
  viewthread_refresh(*h264, false);
  viewthread_refresh(*h265, false);
  viewthread_refresh(*full, false);
  EXPECT_EQ(Connection(*h264), nullptr);
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(RtspTest, StreamComesBackAfterTheServerStopsAndStartsAgain) {
  auto own = std::make_unique<RtspFakeProcess>(std::vector<std::string>{"--width", "160", "--height", "120", "--fps", "10"});
  ASSERT_TRUE(own->ok()) << own->error();
  const uint16_t port = own->port();
  auto cam = Device("Porch", own->url("/h264"), 0, 3);
  viewthread_iocp(*cam);
  ASSERT_TRUE(WaitUntil([&] { return Frames(*cam) >= 5; }, kSlow * 15s)) << LogText();

  own.reset();  // the server goes away
  EXPECT_TRUE(WaitText(3, "Connection lost")) << TestViewSlots().Text(3);
  EXPECT_TRUE(TestViewSlots().ErrorMark(3));
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 5s));
  EXPECT_NE(Connection(*cam), nullptr) << "the ended session stays until the periodic check drops it";

  // A stream that delivered is tried again about a second after its session ended...
  const uint32_t last = LastTick(*cam);
  g_clock.setSteadyMs(last + 999);
  viewthread_check_update(*cam);
  EXPECT_NE(Connection(*cam), nullptr);
  g_clock.setSteadyMs(last + 1000);
  viewthread_check_update(*cam);
  EXPECT_EQ(Connection(*cam), nullptr);
  // ...connected again at the next check, refused while the server is down...
  viewthread_check_update(*cam);
  EXPECT_NE(Connection(*cam), nullptr);
  EXPECT_TRUE(WaitText(3, "Unable to connect")) << TestViewSlots().Text(3);
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 8s));

  // ...and while it stays down, after a short back-off (2 s, then 4 s), still as a
  // stream that has delivered: never the 30 s of a device never heard.
  const uint32_t refused = LastTick(*cam);
  g_clock.setSteadyMs(refused + 1999);
  viewthread_check_update(*cam);
  EXPECT_NE(Connection(*cam), nullptr);
  g_clock.setSteadyMs(refused + 2000);
  viewthread_check_update(*cam);
  EXPECT_EQ(Connection(*cam), nullptr) << "a short outage must not turn into a 30 s gap";
  viewthread_check_update(*cam);
  EXPECT_NE(Connection(*cam), nullptr);
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 8s));

  own = std::make_unique<RtspFakeProcess>(
      std::vector<std::string>{"--port", std::to_string(port), "--width", "160", "--height", "120", "--fps", "10"});
  ASSERT_TRUE(own->ok()) << own->error();
  const int framesBefore = Frames(*cam);
  const uint32_t again = LastTick(*cam);
  g_clock.setSteadyMs(again + 3999);
  viewthread_check_update(*cam);
  EXPECT_NE(Connection(*cam), nullptr);
  g_clock.setSteadyMs(again + 4000);
  viewthread_check_update(*cam);
  viewthread_check_update(*cam);
  ASSERT_TRUE(WaitUntil([&] { return Frames(*cam) >= framesBefore + 5; }, kSlow * 15s)) << LogText();
  EXPECT_FALSE(TestViewSlots().ErrorMark(3));
  EXPECT_TRUE(LogHas("fetch recovered for Porch"));
}

TEST_F(RtspTest, NonsenseServersMissingKeyFramesAndOversizedPicturesEndInAStatusAndAReconnect) {
  GarbageServer garbage(4);
  ASSERT_NE(garbage.port(), 0);
  auto noise = Device("Noise", "rtsp://127.0.0.1:" + std::to_string(garbage.port()) + "/h264", 0, 4);
  auto nokey = Device("Blind", fake_->url("/h264-nokey"), 0, 5);
  GarbageServer notRtp(2, true);
  ASSERT_NE(notRtp.port(), 0);
  auto noRtp = Device("Static", "rtsp://127.0.0.1:" + std::to_string(notRtp.port()) + "/live", 0, 9);
  RtspOptions options = GetRtspOptions();
  options.maxPictureSide = 256;  // below the fake's 320 x 240
  SetRtspOptions(options);
  auto large = Device("Large", fake_->url("/h264"), 0, 6);

  viewthread_iocp(*noise);
  viewthread_iocp(*noRtp);
  viewthread_iocp(*nokey);
  viewthread_iocp(*large);
  // Undecodable units show as damaged data first; the time-out without a picture ends
  // the session.
  EXPECT_TRUE(WaitText(5, "No picture (no key frame) in the stream", 12s)) << TestViewSlots().Text(5);
  EXPECT_TRUE(WaitText(6, "Picture size above the limit")) << TestViewSlots().Text(6);
  EXPECT_TRUE(WaitUntil([] { return TestViewSlots().ErrorMark(4); }, 8s));
  const std::string noiseText = TestViewSlots().Text(4);
  EXPECT_TRUE(noiseText == "Not an RTSP stream" || noiseText == "Unable to connect") << noiseText;
  EXPECT_TRUE(TestViewSlots().ErrorMark(5));
  EXPECT_TRUE(TestViewSlots().ErrorMark(6));
  // Random bytes where RTP should be: no picture ever, and the session gives up.
  EXPECT_TRUE(WaitUntil([] { return TestViewSlots().ErrorMark(9); }, 8s));
  EXPECT_GE(notRtp.accepted(), 1);
  EXPECT_TRUE(LogHas("picture of Large is 320x240, above the limit of 256")) << LogText();
  // Every session gave up on its own, within its time-outs; nothing was recorded.
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 8s));
  EXPECT_EQ(Frames(*nokey), 0);
  EXPECT_EQ(Frames(*large), 0);
  EXPECT_EQ(RecordedCount("Blind") + RecordedCount("Large") + RecordedCount("Noise") + RecordedCount("Static"), 0u);
  const std::string staticText = TestViewSlots().Text(9);
  EXPECT_TRUE(staticText == "No picture (no key frame) in the stream" || staticText == "Connection lost" ||
              staticText == "Not an RTSP stream")
      << staticText;

  // Each is dropped by the periodic rule and tried again: a new session.
  for (auto* cam : {noise.get(), nokey.get()}) {
    void* first = Connection(*cam);
    ASSERT_NE(first, nullptr);
    g_clock.setSteadyMs(LastTick(*cam) + 30000);
    viewthread_check_update(*cam);
    EXPECT_EQ(Connection(*cam), nullptr) << cam->name;
    viewthread_check_update(*cam);
    EXPECT_NE(Connection(*cam), nullptr) << cam->name;
  }
  EXPECT_TRUE(WaitUntil([&] { return garbage.accepted() >= 2; }, 8s));

  // A server that takes the connection and never answers: the exit still ends the
  // session at once, without waiting for its time-out.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  auto mute = Device("Mute", "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live", 0, 10);
  viewthread_iocp(*mute);
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() >= 1; }, 2s));
  std::this_thread::sleep_for(300ms);  // well inside its 5 s open time-out
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(RtspShutdown(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  EXPECT_EQ(RtspThreadsRunning(), 0);
  ::close(silent);
}

// A camera at half a picture a second is silent for two seconds between pictures: its
// session stays, bounded by its own read time-out, and records picture by picture.
TEST_F(RtspTest, CameraBelowOnePictureASecondKeepsItsSessionAndRecords) {
  RtspFakeProcess slow({"--width", "160", "--height", "120", "--fps", "0.5"});
  ASSERT_TRUE(slow.ok()) << slow.error();
  // The program's read time-out: the fixture's 3 s leave a loaded machine (the fake
  // server encodes on the same cores) too little room over the 2 s between pictures.
  RtspOptions options = GetRtspOptions();
  options.readTimeoutMs = RtspOptions().readTimeoutMs;
  SetRtspOptions(options);
  useClock_.reset();  // the program's own clock, checked every 20 ms as the walk does
  auto cam = Device("Slow", slow.url("/h264"), 0, 11);
  viewthread_iocp(*cam);
  void* session = Connection(*cam);
  ASSERT_NE(session, nullptr);
  const bool recorded = WaitUntil(
      [&] {
        viewthread_check_update(*cam);
        std::this_thread::sleep_for(15ms);
        return RecordedCount("Slow") >= 3 || Connection(*cam) != session;
      },
      kSlow * 30s);
  EXPECT_EQ(Connection(*cam), session) << "the session was dropped between pictures\n" << LogText();
  EXPECT_TRUE(recorded);
  EXPECT_GE(RecordedCount("Slow"), 3u) << LogText();
  EXPECT_FALSE(TestViewSlots().ErrorMark(11)) << TestViewSlots().Text(11);
}

// Streams that can never be shown wait 30 s between attempts, as refused credentials
// do, and fill the log with nothing but the change of their state.
TEST_F(RtspTest, StreamsThatCanNeverBeShownWaitThirtySecondsAndAreLoggedOnce) {
  RtspOptions options = GetRtspOptions();
  options.maxPictureSide = 256;  // below the fake's 320 x 240
  SetRtspOptions(options);
  auto nokey = Device("Blind", fake_->url("/h264-nokey"), 0, 12);
  auto large = Device("Large", fake_->url("/h264"), 0, 13);
  viewthread_iocp(*nokey);
  viewthread_iocp(*large);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(WaitText(12, "No picture (no key frame) in the stream", 12s)) << TestViewSlots().Text(12);
    EXPECT_TRUE(WaitText(13, "Picture size above the limit")) << TestViewSlots().Text(13);
    ASSERT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 8s));
    for (auto* cam : {nokey.get(), large.get()}) {
      void* ended = Connection(*cam);
      ASSERT_NE(ended, nullptr) << cam->name;
      const uint32_t last = LastTick(*cam);
      g_clock.setSteadyMs(last + kRtspRetryMaxMs);
      viewthread_check_update(*cam);
      EXPECT_EQ(Connection(*cam), ended) << cam->name << " was tried again before 30 s";
      g_clock.setSteadyMs(last + kRetryUnheardMs - 1);
      viewthread_check_update(*cam);
      EXPECT_EQ(Connection(*cam), ended) << cam->name;
      g_clock.setSteadyMs(last + kRetryUnheardMs);
      viewthread_check_update(*cam);
      EXPECT_EQ(Connection(*cam), nullptr) << cam->name;
      TestViewSlots().SetText(cam->viewIndex, "");
      viewthread_check_update(*cam);
      EXPECT_NE(Connection(*cam), nullptr) << cam->name;
    }
  }
  EXPECT_TRUE(WaitText(12, "No picture (no key frame) in the stream", 12s));
  EXPECT_TRUE(WaitText(13, "Picture size above the limit"));
  // Three sessions each; one line for each change of state.
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "fetch error for Blind"), 1) << log;
  EXPECT_EQ(Count(log, "fetch error for Large"), 1) << log;
  EXPECT_EQ(Count(log, "picture of Large is 320x240, above the limit of 256"), 1) << log;
  EXPECT_EQ(Count(log, "connected to 'Blind'"), 1) << log;
  EXPECT_EQ(Count(log, "connected to 'Large'"), 1) << log;
  EXPECT_EQ(Frames(*nokey) + Frames(*large), 0);
}

// A server that takes the connection and never answers could not be reached; it is no
// proof of a server that speaks something else.
TEST_F(RtspTest, ServerThatNeverAnswersReadsUnableToConnect) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live";
  // Either time-out may end the wait: the session's open limit, or the read limit of
  // the socket under it.
  const std::pair<uint32_t, uint32_t> limits[] = {{1500, 3000}, {3000, 1500}};
  int slot = 14;
  for (const auto& [openMs, readMs] : limits) {
    RtspOptions options = GetRtspOptions();
    options.openTimeoutMs = openMs;
    options.readTimeoutMs = readMs;
    SetRtspOptions(options);
    auto mute = Device("Mute" + std::to_string(slot), url, 0, slot);
    viewthread_iocp(*mute);
    EXPECT_TRUE(WaitUntil([slot] { return TestViewSlots().ErrorMark(slot); }, 10s)) << openMs << "/" << readMs;
    EXPECT_EQ(TestViewSlots().Text(slot), "Unable to connect") << openMs << "/" << readMs;
    ++slot;
  }
  EXPECT_TRUE(WaitUntil([] { return RtspThreadsRunning() == 0; }, 8s));
  ::close(silent);
}

// The fake camera's H.264 script in real-picture mode: pictures replace the
// placeholder, are recorded as JPEG, and carry the camera's motion grid.
TEST_F(RtspTest, HttpH264ScriptShowsAndRecordsDecodedPicturesWithTheMotionGrid) {
  CamsimProcess cams({"--cameras", "1", "--width", "160", "--height", "120", "--frames", "20", "--h264-real",
                      "--h264-fps", "20", "--quiet"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  auto cam = Device("Shed", cams.url(0, "/nph-h264.cgi"), 0, 7);
  viewthread_iocp(*cam);
  ASSERT_TRUE(WaitUntil([&] { return RecordedCount("Shed") >= 20; }, kSlow * 15s)) << LogText();
  EXPECT_EQ(SlotSize(7), std::make_pair(160, 120)) << "a decoded picture, not the 640 x 480 placeholder";
  EXPECT_FALSE(TestViewSlots().ErrorMark(7));

  int withMotion = 0;
  int quiet = 0;
  for (const Recorded& r : RecordedOf("Shed")) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.jpeg.data());
    std::unique_ptr<Image> image = ImageFromBuffer(bytes, r.jpeg.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 160);
    // Never FF D8 FF EA (an encrypted frame's start); the motion segment follows APP0.
    ASSERT_GE(r.jpeg.size(), 64u);
    EXPECT_FALSE(bytes[2] == 0xFF && bytes[3] == 0xEA);
    const std::size_t app0End = 4 + ((static_cast<std::size_t>(bytes[4]) << 8) | bytes[5]);
    ASSERT_EQ(bytes[app0End], 0xFF);
    ASSERT_EQ(bytes[app0End + 1], 0xEA) << "the camera's motion segment";
    ASSERT_EQ(bytes[app0End + 3], 0x22);
    bool any = false;
    for (std::size_t i = 0; i < kMotionGridBytes; ++i) any = any || bytes[app0End + 4 + i] != 0;
    (any ? withMotion : quiet) += 1;
  }
  // The fake's square moves through the first half of its cycle; the rest is quiet.
  EXPECT_GT(withMotion, 0);
  EXPECT_GT(quiet, 0);
}

TEST_F(RtspTest, HttpH264ScriptOfRandomSlicesKeepsItsPlaceholders) {
  CamsimProcess cams({"--cameras", "1", "--frames", "10", "--h264-fps", "20", "--quiet"});
  ASSERT_TRUE(cams.ok()) << cams.error();
  auto cam = Device("Barn", cams.url(0, "/nph-h264.cgi"), 0, 8);
  viewthread_iocp(*cam);
  ASSERT_TRUE(WaitUntil([&] { return Frames(*cam) >= 10; }, kSlow * 10s)) << LogText();
  EXPECT_EQ(SlotSize(8), std::make_pair(kH264PlaceholderWidth, kH264PlaceholderHeight));
  EXPECT_EQ(RecordedCount("Barn"), 0u);
  EXPECT_FALSE(TestViewSlots().ErrorMark(8));
}

TEST(RtspUrl, CredentialsArePercentEncodedIntoTheUserInfo) {
  EXPECT_EQ(RtspUrlWithCredentials("rtsp://10.0.0.5:554/stream1", "", ""), "rtsp://10.0.0.5:554/stream1");
  EXPECT_EQ(RtspUrlWithCredentials("rtsp://10.0.0.5:554/stream1", "admin", "p@ss:w/rd"),
            "rtsp://admin:p%40ss%3aw%2frd@10.0.0.5:554/stream1");
  EXPECT_EQ(RtspUrlWithCredentials("rtsps://cam.local/live?ch=1", "user name", ""),
            "rtsps://user%20name@cam.local/live?ch=1");
  // Credentials of the device replace those written into the location.
  EXPECT_EQ(RtspUrlWithCredentials("rtsp://old:secret@10.0.0.5/s", "new", "pw"), "rtsp://new:pw@10.0.0.5/s");
}

}  // namespace
}  // namespace velmora
