// The Digest challenge parser, the answer computation against published examples, the
// per-device session's rule for answering at once, and the trust-on-first-use verdicts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "live/digest.h"
#include "live/request.h"
#include "live/tls.h"
#include "model/group_record.h"

namespace velmora {
namespace {

std::vector<AuthChallenge> Parse(const std::string& value, bool expectOk = true) {
  std::vector<AuthChallenge> out;
  std::string error;
  EXPECT_EQ(ParseChallenges(value, out, error), expectOk) << value << " -> " << error;
  if (!expectOk) {
    EXPECT_FALSE(error.empty());
  }
  return out;
}

TEST(DigestParse, SeveralChallengesQuotedEscapesToken68AndOddSpacing) {
  auto c = Parse(
      "Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\","
      "Negotiate abc+/==  ,  Digest realm=\"cam\",nonce=\"n,1\" , qop=\"auth,auth-int\", algorithm=SHA-256,"
      " stale=TRUE, opaque=\"o\"");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].scheme, "newauth");
  ASSERT_NE(c[0].param("title"), nullptr);
  EXPECT_EQ(*c[0].param("title"), "Login to \"apps\"");
  EXPECT_EQ(*c[0].param("TYPE"), "1");
  EXPECT_EQ(c[1].scheme, "basic");
  EXPECT_EQ(c[2].scheme, "negotiate");
  ASSERT_EQ(c[2].params.size(), 1u);
  EXPECT_EQ(c[2].params[0].second, "abc+/==");
  EXPECT_EQ(*c[3].param("nonce"), "n,1") << "a comma inside quotes belongs to the value";

  const auto d = PickDigest(c);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->algorithm, DigestAlgorithm::kSha256);
  EXPECT_TRUE(d->qopAuth);
  EXPECT_TRUE(d->stale);
  EXPECT_TRUE(d->hasOpaque);

  // A bare scheme, and empty list items, are allowed.
  EXPECT_EQ(Parse(" , Basic, ,Digest realm=\"r\", nonce=x").size(), 2u);
}

TEST(DigestParse, MalformedAndOversizedValuesAreRefusedWithAReason) {
  Parse("Digest realm=\"never ends", false);
  Parse("Digest realm=\"a\", nonce=", false);
  Parse("Digest =x", false);
  Parse("Digest realm=\"a\" nonce=\"b\"", false);
  Parse("Basic@ realm=x", false);
  Parse(std::string(kMaxChallengeHeader + 1, 'a'), false);
  Parse("Digest nonce=\"" + std::string(kMaxChallengeValue + 1, 'n') + "\"", false);
  std::string many = "Digest a0=1";
  for (int i = 1; i <= static_cast<int>(kMaxChallengeParams); ++i) many += ", a" + std::to_string(i) + "=1";
  Parse(many, false);
  std::string schemes;
  for (int i = 0; i <= static_cast<int>(kMaxChallenges); ++i) schemes += "S" + std::to_string(i) + ", ";
  Parse(schemes, false);
}

TEST(DigestParse, OnlyAnswerableSafeChallengesArePicked) {
  // MD5 is the default; SHA-256 is preferred whatever the order.
  auto d = PickDigest(Parse("Digest realm=\"r\", nonce=\"1\", qop=auth, Digest realm=\"r\", nonce=\"2\", "
                            "qop=auth, algorithm=sha-256, Digest realm=\"r\", nonce=\"3\", qop=auth"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->nonce, "2");
  d = PickDigest(Parse("Digest realm=\"r\", nonce=\"1\""));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->algorithm, DigestAlgorithm::kMd5);
  EXPECT_FALSE(d->qopAuth);
  EXPECT_FALSE(d->stale);

  EXPECT_FALSE(PickDigest(Parse("Basic realm=\"r\"")));
  EXPECT_FALSE(PickDigest(Parse("Digest realm=\"r\", nonce=\"1\", qop=\"auth-int\""))) << "body hash not done";
  EXPECT_FALSE(PickDigest(Parse("Digest realm=\"r\", nonce=\"1\", algorithm=SHA-512-256, qop=auth")));
  EXPECT_FALSE(PickDigest(Parse("Digest realm=\"r\", nonce=\"1\", algorithm=MD5-sess"))) << "sess needs qop";
  EXPECT_FALSE(PickDigest(Parse("Digest realm=\"r\", qop=auth"))) << "no nonce";
  EXPECT_FALSE(PickDigest(Parse("Digest nonce=\"1\", qop=auth"))) << "no realm";
  // A line break inside a quoted nonce would split the request line it is sent back in.
  EXPECT_FALSE(PickDigest(Parse("Digest realm=\"r\", nonce=\"1\r\nX-Evil: 1\", qop=auth")));
  EXPECT_FALSE(PickDigest(Parse("Digest realm=\"r\", nonce=\"1\", opaque=\"a\nb\", qop=auth")));
}

TEST(DigestAnswer, ResponsesMatchThePublishedExamplesAndTheHeaderIsComplete) {
  DigestChallenge c;
  c.realm = "http-auth@example.org";
  c.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  c.opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
  c.hasOpaque = true;
  c.qopAuth = true;
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  c.algorithm = DigestAlgorithm::kMd5;
  EXPECT_EQ(DigestResponse(c, "Mufasa", "Circle of Life", "GET", "/dir/index.html", 1, cnonce),
            "8ca523f5e9506fed4657c9700eebdbec");
  c.algorithm = DigestAlgorithm::kSha256;
  EXPECT_EQ(DigestResponse(c, "Mufasa", "Circle of Life", "GET", "/dir/index.html", 1, cnonce),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");

  const std::string header = DigestAuthorization(c, "Mu\"fasa", "pw", "GET", "/a?b=1", 0x1f, "cn");
  EXPECT_EQ(header.rfind("Digest username=\"Mu\\\"fasa\", realm=\"http-auth@example.org\"", 0), 0u) << header;
  for (const char* part : {", uri=\"/a?b=1\"", ", algorithm=SHA-256", ", qop=auth", ", nc=0000001f", ", cnonce=\"cn\"",
                           ", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""}) {
    EXPECT_NE(header.find(part), std::string::npos) << part << " in " << header;
  }
  EXPECT_EQ(DigestAuthorization(c, "bad\r\nname", "pw", "GET", "/", 1, "cn"), "") << "never split a header";

  // The session form and the form without qop.
  DigestChallenge s;
  s.realm = "r";
  s.nonce = "n";
  s.algorithm = DigestAlgorithm::kMd5Sess;
  s.qopAuth = true;
  EXPECT_EQ(DigestResponse(s, "u", "p", "GET", "/x", 2, "c"), "5a5e3ece2a631536bfe9fc135284a3ae");
  s.algorithm = DigestAlgorithm::kMd5;
  s.qopAuth = false;
  EXPECT_EQ(DigestResponse(s, "u", "p", "GET", "/x", 1, "c"), "3042aef13752cb1d63f6787a080ffdfc");

  std::set<std::string> nonces;
  for (int i = 0; i < 50; ++i) nonces.insert(NewClientNonce());
  EXPECT_EQ(nonces.size(), 50u);
  EXPECT_EQ(nonces.begin()->size(), 32u);
}

std::string Response401(const std::string& challenge) {
  return "HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\nwww-authenticate:  " + challenge +
         "\r\nWWW-Authenticate: Basic realm=\"x\"\r\n";
}

TEST(DigestSessionRule, AnswersAtOncePerConnectBacksOffOnRefusalAndCountsNonces) {
  auto r = CreateRecord(EntryKind::Device, "Cam");
  r->username = "admin";
  r->password = "secret-pw";
  r->live.host = "127.0.0.1";
  r->updateDelay = 1000;
  std::lock_guard<std::mutex> guard(r->fetchLock);
  const std::string fresh = "Digest realm=\"cam\", nonce=\"abc\", qop=auth, algorithm=MD5";

  EXPECT_EQ(HeaderValues(Response401(fresh), "WWW-Authenticate").size(), 2u);
  // No challenge yet: Basic.
  EXPECT_NE(CameraRequestText(*r).find("Authorization: Basic "), std::string::npos);

  // An ordinary connect meets the first challenge: answered at once.
  DigestConnecting(*r, false);
  EXPECT_EQ(DigestAfterRefusal(*r, Response401(fresh)), DigestStep::kRetryNow);
  EXPECT_TRUE(DigestRetryDue(*r));
  DigestConnecting(*r, true);
  EXPECT_FALSE(DigestRetryDue(*r));
  std::string request = CameraRequestText(*r);
  EXPECT_NE(request.find("Authorization: Digest username=\"admin\""), std::string::npos) << request;
  EXPECT_NE(request.find("nc=00000001"), std::string::npos);
  EXPECT_NE(request.find("uri=\"/jpeg.cgi\""), std::string::npos);
  EXPECT_EQ(request.find("Basic"), std::string::npos);
  // The nonce is reused while accepted: the count goes up.
  DigestConnecting(*r, false);
  EXPECT_NE(CameraRequestText(*r).find("nc=00000002"), std::string::npos);

  // The nonce expired: renewed at once, once.
  EXPECT_EQ(DigestAfterRefusal(*r, Response401(fresh + ", stale=true")), DigestStep::kRetryNow);
  DigestConnecting(*r, true);
  EXPECT_NE(CameraRequestText(*r).find("nc=00000001"), std::string::npos);
  // A camera that calls every answer stale is not asked again at once.
  EXPECT_EQ(DigestAfterRefusal(*r, Response401(fresh + ", stale=true")), DigestStep::kBackOff);
  EXPECT_FALSE(DigestRetryDue(*r));

  // The next ordinary connect answers the kept challenge; a refusal of a fresh nonce
  // means the password is wrong.
  DigestConnecting(*r, false);
  CameraRequestText(*r);
  EXPECT_EQ(DigestAfterRefusal(*r, Response401(fresh)), DigestStep::kBackOff);

  // Malformed, unsupported and absent Digest challenges.
  DigestConnecting(*r, false);
  EXPECT_EQ(DigestAfterRefusal(*r, Response401("Digest realm=\"cam")), DigestStep::kBadChallenge);
  EXPECT_EQ(DigestAfterRefusal(*r, Response401("Digest realm=\"c\", nonce=\"n\", qop=auth-int")),
            DigestStep::kBadChallenge);
  EXPECT_EQ(DigestAfterRefusal(*r, Response401("Digest realm=\"" + std::string(9000, 'r') + "\"")),
            DigestStep::kBadChallenge);

  // A camera that now asks for Basic only: the request had no Basic credentials, so they
  // go out at once, in place of the gone Digest challenge's answer...
  const std::string basic = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n";
  EXPECT_EQ(DigestAfterRefusal(*r, basic), DigestStep::kRetryNow);
  DigestConnecting(*r, true);
  request = CameraRequestText(*r);
  EXPECT_NE(request.find("Authorization: Basic "), std::string::npos) << request;
  EXPECT_EQ(request.find("Digest"), std::string::npos) << request;
  // ...and refused again, they are wrong: the usual wait.
  EXPECT_EQ(DigestAfterRefusal(*r, basic), DigestStep::kBackOff);
  // Without credentials there is nothing to answer with.
  r->username.clear();
  r->password.clear();
  DigestConnecting(*r, false);
  CameraRequestText(*r);
  EXPECT_EQ(DigestAfterRefusal(*r, basic, false), DigestStep::kNotDigest);
}

// A device that sends its password only when asked, or is known to use Digest: no
// credentials before a challenge; a Basic challenge is answered at once, once per
// connect, and the answer goes out with the later requests of the run.
TEST(DigestSessionRule, PasswordGoesOutOnlyAsTheAnswerToAChallenge) {
  const std::string basic = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n";
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    auto r = CreateRecord(EntryKind::Device, "Cam");
    r->username = "admin";
    r->password = "secret-pw";
    r->live.host = "127.0.0.1";
    r->updateDelay = 1000;
    if (variant == 0) r->sendPasswordOnlyWhenAsked = true;
    if (variant == 1) r->authScheme = kAuthSchemeDigest;
    std::lock_guard<std::mutex> guard(r->fetchLock);
    DigestConnecting(*r, false);
    EXPECT_EQ(CameraRequestText(*r).find("Authorization"), std::string::npos);
    EXPECT_EQ(DigestAfterRefusal(*r, basic), DigestStep::kRetryNow);
    EXPECT_TRUE(DigestRetryDue(*r));
    DigestConnecting(*r, true);
    EXPECT_NE(CameraRequestText(*r).find("Authorization: Basic YWRtaW46c2VjcmV0LXB3\r\n"), std::string::npos);
    // Asked once in this run: the next connects carry the answer without a 401 first.
    DigestConnecting(*r, false);
    EXPECT_NE(CameraRequestText(*r).find("Authorization: Basic "), std::string::npos);
  }

  // Only one answer at once per connect, even when the first went without Basic.
  auto r = CreateRecord(EntryKind::Device, "Cam");
  r->username = "admin";
  r->password = "pw";
  r->sendPasswordOnlyWhenAsked = true;
  std::lock_guard<std::mutex> guard(r->fetchLock);
  DigestConnecting(*r, false);
  EXPECT_EQ(DigestAfterRefusal(*r, Response401("Digest realm=\"cam\", nonce=\"a\", qop=auth")),
            DigestStep::kRetryNow);
  DigestConnecting(*r, true);
  CameraRequestText(*r);
  EXPECT_EQ(DigestAfterRefusal(*r, basic), DigestStep::kBackOff);

  // The Digest device reports its accepted answer once, and not when already known.
  auto d = CreateRecord(EntryKind::Device, "Dig");
  d->username = "admin";
  d->password = "pw";
  std::lock_guard<std::mutex> dGuard(d->fetchLock);
  EXPECT_FALSE(DigestAcceptedFirstTime(*d)) << "nothing answered yet";
  DigestAfterRefusal(*d, Response401("Digest realm=\"cam\", nonce=\"a\", qop=auth"));
  DigestConnecting(*d, true);
  CameraRequestText(*d);
  EXPECT_TRUE(DigestAcceptedFirstTime(*d));
  EXPECT_FALSE(DigestAcceptedFirstTime(*d)) << "reported once";
  auto known = CreateRecord(EntryKind::Device, "Known");
  known->username = "admin";
  known->authScheme = kAuthSchemeDigest;
  std::lock_guard<std::mutex> kGuard(known->fetchLock);
  DigestAfterRefusal(*known, Response401("Digest realm=\"cam\", nonce=\"a\", qop=auth"));
  DigestConnecting(*known, true);
  CameraRequestText(*known);
  EXPECT_FALSE(DigestAcceptedFirstTime(*known));
}

TEST(TrustOnFirstUse, VerdictsFingerprintTextAndSchemes) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  EXPECT_EQ(DecideTrust(true, a, b), TrustVerdict::kSystem);
  EXPECT_EQ(DecideTrust(false, "", b), TrustVerdict::kFirstUse);
  EXPECT_EQ(DecideTrust(false, a, a), TrustVerdict::kPinned);
  EXPECT_EQ(DecideTrust(false, std::string(64, 'A'), a), TrustVerdict::kPinned) << "upper-case digits by hand";
  EXPECT_EQ(DecideTrust(false, a, b), TrustVerdict::kChanged);
  EXPECT_EQ(DecideTrust(false, a.substr(1), a), TrustVerdict::kChanged);
  EXPECT_TRUE(IsFingerprintText(a));
  EXPECT_FALSE(IsFingerprintText(a + "a"));
  EXPECT_FALSE(IsFingerprintText(std::string(64, 'g')));
  EXPECT_TRUE(IsHttpsUrl("HTTPS://cam"));
  EXPECT_FALSE(IsHttpsUrl("http://cam"));
  EXPECT_FALSE(IsHttpsUrl("https:/"));
  EXPECT_EQ(CertificateFingerprint(nullptr), "");

  // A camera entry keeps its scheme and drops the default port.
  auto cam = CreateRecord(EntryKind::Device, "Cam");
  cam->location = "https://127.0.0.1:443";
  EXPECT_EQ(DeviceUrl(*cam), "https://127.0.0.1/jpeg.cgi");
  cam->location = "https://127.0.0.1:8443/ignored";
  EXPECT_EQ(DeviceUrl(*cam), "https://127.0.0.1:8443/jpeg.cgi");
  EXPECT_EQ(cam->location, "https://127.0.0.1:8443");
  cam->location = "127.0.0.1:8080";
  EXPECT_EQ(DeviceUrl(*cam), "http://127.0.0.1:8080/jpeg.cgi");
}

}  // namespace
}  // namespace velmora
