// The request each live connection sends: paths for every kind and update interval,
// the Host line, the user agent and the authorisation line.
#include <gtest/gtest.h>

#include <string>

#include "app/helpers.h"
#include "live/request.h"
#include "model/group_record.h"

namespace velmora {
namespace {

std::shared_ptr<GroupRecord> Camera(int32_t kind, uint32_t updateDelay, int cameraIndex = 0) {
  auto record = CreateRecord(kind, "Cam");
  record->updateDelay = updateDelay;
  record->cameraIndex = cameraIndex;
  record->live.host = "cam.local";
  record->live.port = 80;
  return record;
}

TEST(RequestPath, EveryRowOfThePathTable) {
  struct Case {
    int32_t kind;
    uint32_t delay;
    int input;
    const char* path;
  };
  const Case cases[] = {
      {EntryKind::Device, 0, 0, "/nph-mjpeg.cgi"},
      {EntryKind::Device, 125, 0, "/nph-mjpeg.cgi?fps=8"},
      {EntryKind::Device, 200, 0, "/nph-mjpeg.cgi?fps=5"},
      {EntryKind::Device, 300, 0, "/nph-mjpeg.cgi?fps=3"},
      {EntryKind::Device, 999, 0, "/nph-mjpeg.cgi?fps=1"},
      {EntryKind::Device, 1, 0, "/nph-mjpeg.cgi?fps=1000"},
      {EntryKind::Device, 1000, 0, "/jpeg.cgi"},
      {EntryKind::Device, 60000, 0, "/jpeg.cgi"},
      {EntryKind::ServerCamera, 0, 3, "/nph-mjpeg.cgi?3"},
      {EntryKind::ServerCamera, 100, 3, "/nph-mjpeg.cgi?3&fps=10"},
      {EntryKind::ServerCamera, 2000, 3, "/jpeg.cgi?3"},
      {EntryKind::ServerCamera, 1000, 0, "/jpeg.cgi?0"},
      {EntryKind::ServerCamera, 500, 15, "/nph-mjpeg.cgi?15&fps=2"},
      {EntryKind::NASDevice, 0, 0, ""},
      {EntryKind::Group, 0, 0, ""},
      {EntryKind::ServerDevice, 1000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.delay));
    EXPECT_EQ(viewthread_request_path(*Camera(c.kind, c.delay, c.input)), c.path);
  }
}

TEST(RequestPath, WebImageAsksForEverythingBehindTheAuthority) {
  auto web = Camera(EntryKind::HTTPDevice, 0);
  web->location = "http://cam.local:81/video/nph-h264.cgi?res=half";
  EXPECT_EQ(viewthread_request_path(*web), "/video/nph-h264.cgi?res=half");
  web->location = "http://user:pw@cam.local/a/b.jpg?x=1&y=2#frag";
  EXPECT_EQ(viewthread_request_path(*web), "/a/b.jpg?x=1&y=2#frag");
  web->location = "http://cam.local:81";
  EXPECT_EQ(viewthread_request_path(*web), "/");
  web->location = "http://cam.local?snap";
  EXPECT_EQ(viewthread_request_path(*web), "/?snap");
  // What cannot be split, or would break the request line, asks for nothing.
  web->location = "cam.local/a.jpg";
  EXPECT_EQ(viewthread_request_path(*web), "");
  web->location = "http://cam.local/a.jpg\r\nX-Injected: 1";
  EXPECT_EQ(viewthread_request_path(*web), "");
}

TEST(RequestText, LinesInOrderWithHostPortAndUserAgent) {
  auto cam = Camera(EntryKind::Device, 300);
  const std::string agent = "Velmora_NVR/" + VersionString();
  EXPECT_EQ(CameraUserAgent(), agent);
  EXPECT_EQ(CameraUserAgent().find(' '), std::string::npos);
  EXPECT_EQ(CameraRequestText(*cam),
            "GET /nph-mjpeg.cgi?fps=3 HTTP/1.0\r\nHost: cam.local\r\nUser-Agent: " + agent + "\r\n\r\n");
  cam->live.port = 0;
  EXPECT_NE(CameraRequestText(*cam).find("\r\nHost: cam.local\r\n"), std::string::npos);
  cam->live.port = 81;
  EXPECT_NE(CameraRequestText(*cam).find("\r\nHost: cam.local:81\r\n"), std::string::npos);

  auto web = Camera(EntryKind::HTTPDevice, 0);
  web->location = "http://cam.local:81/video/nph-h264.cgi?res=half";
  web->live.port = 81;
  EXPECT_EQ(CameraRequestText(*web), "GET /video/nph-h264.cgi?res=half HTTP/1.0\r\nHost: cam.local:81\r\nUser-Agent: " +
                                         agent + "\r\n\r\n");
}

TEST(RequestText, AuthorisationLineFollowsTheCredentials) {
  auto cam = Camera(EntryKind::Device, 2000);
  const auto auth = [&cam](const char* user, const char* password) {
    cam->username = user;
    cam->password = password;
    const std::string text = CameraRequestText(*cam);
    const std::size_t at = text.find("Authorization: Basic ");
    if (at == std::string::npos) return std::string("(none)");
    const std::size_t end = text.find("\r\n", at);
    EXPECT_EQ(end + 4, text.size()) << "the authorisation line is the last header line";
    return Base64Decode(text.substr(at + 21, end - at - 21));
  };
  EXPECT_EQ(auth("", ""), "(none)");
  EXPECT_EQ(auth("admin", ""), "admin:");
  EXPECT_EQ(auth("", "secret"), ":secret");
  EXPECT_EQ(auth("admin", "s3cr:et"), "admin:s3cr:et");
  EXPECT_EQ(auth("Jürgen", "pässword"), "Jürgen:pässword") << "credentials travel as UTF-8";
  cam->username = "admin";
  cam->password = "";
  EXPECT_NE(CameraRequestText(*cam).find("Authorization: Basic YWRtaW46\r\n"), std::string::npos);
}

TEST(RequestText, WebImageUsesTheCredentialsOfItsUrlUnlessItHasItsOwn) {
  auto web = Camera(EntryKind::HTTPDevice, 0);
  const auto auth = [&web](const std::string& location) {
    web->location = location;
    const std::string text = CameraRequestText(*web);
    const std::size_t at = text.find("Authorization: Basic ");
    if (at == std::string::npos) return std::string("(none)");
    return Base64Decode(text.substr(at + 21, text.find("\r\n", at) - at - 21));
  };
  EXPECT_EQ(auth("http://viewer:s3cret@cam.local/snap.jpg"), "viewer:s3cret");
  EXPECT_EQ(auth("http://viewer:p%40ss%3Aword@cam.local:81/snap.jpg"), "viewer:p@ss:word") << "percent-decoded";
  EXPECT_EQ(auth("http://viewer@cam.local/snap.jpg"), "viewer:");
  EXPECT_EQ(auth("http://cam.local/snap.jpg"), "(none)");
  EXPECT_EQ(CameraRequestText(*web).rfind("GET /snap.jpg HTTP/1.0\r\n", 0), 0u) << "no user-info in the path";
  web->username = "admin";
  web->password = "own";
  EXPECT_EQ(auth("http://viewer:s3cret@cam.local/snap.jpg"), "admin:own");

  // Cameras are reached by host[:port] alone: user-info in their location is not theirs.
  auto cam = Camera(EntryKind::Device, 2000);
  cam->location = "viewer:s3cret@cam.local";
  EXPECT_EQ(CameraRequestText(*cam).find("Authorization"), std::string::npos);
}

TEST(UrlForLog, PasswordsNeverReachTheLog) {
  EXPECT_EQ(UrlWithoutPassword("http://user:secret@cam.local:81/a.jpg?x=1"), "http://user:***@cam.local:81/a.jpg?x=1");
  EXPECT_EQ(UrlWithoutPassword("http://user:p@ss@cam.local/a.jpg"), "http://user:***@cam.local/a.jpg");
  EXPECT_EQ(UrlWithoutPassword("http://user:@cam.local/"), "http://user:***@cam.local/");
  EXPECT_EQ(UrlWithoutPassword("user:secret@10.0.0.5:8080"), "user:***@10.0.0.5:8080");
  EXPECT_EQ(UrlWithoutPassword("http://:secret@cam.local"), "http://:***@cam.local");
  // Nothing to hide: a user name alone, no user-info, an "@" or ":" only in the path.
  for (const char* same : {"http://user@cam.local/a.jpg", "http://cam.local:81/a@b.jpg", "10.0.0.5:8080",
                           "http://cam.local/x?u=a:b@c", "", "@", "http://"}) {
    EXPECT_EQ(UrlWithoutPassword(same), same);
  }
}

}  // namespace
}  // namespace velmora
