// The HTTP listener over real sockets: its routes and headers, read-only
// methods, passwords, the loopback rule, the event stream, and clients that
// misbehave (slow, huge, garbage, thousands of connections).

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "web/WebFixture.h"
#include "web/WebHost.h"
#include "web/WebModel.h"
#include "web/WebServer.h"

using namespace tessaro;
using namespace tessaro::web;
using namespace std::chrono_literals;
using tessaro::testing::Get;
using tessaro::testing::HttpRaw;
using tessaro::testing::TWebBus;

namespace {

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Bus = std::make_unique<TWebBus>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Bus->Publish();
    Server = std::make_unique<TWebServer>(*Bus->Feed, "1.0.0");
  }
  uint16_t Start(TWebConfig config = {"127.0.0.1:0", "", false}) {
    std::string error;
    EXPECT_TRUE(Server->Configure(config, error)) << error;
    EXPECT_TRUE(Server->Start(error)) << error;
    return Server->Port();
  }
  std::unique_ptr<TWebBus> Bus;
  std::unique_ptr<TWebServer> Server;
};

// A users file with one user, "viewer" / "s3cret", as mkpasswd would make it.
std::string UsersFile(const std::filesystem::path& dir) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(::crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt), nullptr);
  crypt_data data{};
  const char* hash = ::crypt_rn("s3cret", salt, &data, sizeof data);
  const std::string path = (dir / "users").string();
  std::ofstream(path) << "viewer:" << hash << "\n";
  ::chmod(path.c_str(), 0600);
  return path;
}

// A connection to the listener from `from`, one of the loopback addresses
// 127.x.y.z; -1 when refused.
int ConnectFrom(uint16_t port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads into `got` until it holds `text`; false at the bound or the close.
// With `gz`, what arrives is unpacked through it first.
bool ReadUntil(int fd, std::string& got, const std::string& text, z_stream* gz = nullptr) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  char buf[65536];
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (!gz) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    gz->next_in = reinterpret_cast<Bytef*>(buf);
    gz->avail_in = static_cast<uInt>(n);
    char out[65536];
    do {
      gz->next_out = reinterpret_cast<Bytef*>(out);
      gz->avail_out = sizeof out;
      if (inflate(gz, Z_SYNC_FLUSH) < Z_OK) return false;
      got.append(out, sizeof out - gz->avail_out);
    } while (gz->avail_out == 0);
  }
  return true;
}

// True once the listener has closed `fd` (whatever it sent before), within the bound.
bool ClosedWithin(int fd, std::chrono::milliseconds bound = 5s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// An event stream from `from`: its descriptor once the first update came,
// else -1 with what the listener said in `answer`.
int OpenEventStream(uint16_t port, const char* from = "127.0.0.1", std::string* answer = nullptr) {
  const int fd = ConnectFrom(port, from);
  const std::string req = "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string got;
  if (fd >= 0 && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size()) &&
      ReadUntil(fd, got, "\r\n\r\n") && got.starts_with("HTTP/1.1 200") && ReadUntil(fd, got, "event: devices\ndata: {"))
    return fd;
  if (answer) *answer = got;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

TEST_F(WebServer, RoutesAnswerWithTheirTypesAndNoPageLoadsAnythingFromElsewhere) {
  const uint16_t port = Start();
  struct {
    const char* Path;
    int Status;
    const char* Type;
  } const routes[] = {
      {"/", 200, "text/html"},
      {"/device/2", 200, "text/html"},
      {"/device/5", 404, "text/plain"},
      {"/events", 200, "text/html"},
      {"/static/app.js", 200, "text/javascript"},
      {"/static/app.css", 200, "text/css"},
      {"/api/v1/devices", 200, "application/json"},
      {"/api/v1/devices/1", 200, "application/json"},
      {"/api/v1/devices/300", 404, "application/json"},
      {"/api/v1/devices/5", 404, "application/json"},
      {"/api/v1/events?year=2026&limit=10", 200, "application/json"},
      {"/api/v1/events?month=3", 400, "application/json"},
      {"/api/v1/events.csv?encoding=utf-8", 200, "text/csv; charset=utf-8"},
      {"/api/v1/events.csv", 200, "text/csv; charset=GBK"},
      {"/api/v1/datalog/2026-03?address=1", 200, "application/json"},
      {"/api/v1/datalog/2026-13", 400, "application/json"},
      {"/api/v1/trend/1?range=7d", 200, "application/json"},
      {"/api/v1/trend/1?range=1y", 400, "application/json"},
      {"/api/v1/trend/1?range=1h", 200, "application/json"},
      {"/api/v1/trend/1?range=6h", 200, "application/json"},
      {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"/healthz", 200, "text/plain"},
      {"/nothing", 404, "text/plain"},
  };
  for (const auto& r : routes) {
    const auto a = Get(port, r.Path);
    EXPECT_EQ(a.Status, r.Status) << r.Path << "\n" << a.Body;
    EXPECT_TRUE(a.Has(std::string("Content-Type: ") + r.Type)) << r.Path << "\n" << a.Head;
    EXPECT_TRUE(a.Has("Content-Security-Policy: default-src 'self'")) << r.Path;
    if (std::string(r.Type) == "text/html" || std::string(r.Type) == "text/javascript" ||
        std::string(r.Type) == "text/css") {
      EXPECT_EQ(a.Body.find("http://"), std::string::npos) << r.Path;
      EXPECT_EQ(a.Body.find("https://"), std::string::npos) << r.Path;
      EXPECT_EQ(a.Body.find("//cdn"), std::string::npos) << r.Path;
    }
  }
  // Every API error is {code, message}; a parameter a route does not take is refused.
  struct {
    const char* Path;
    int Status;
    const char* Code;
    const char* Says;
  } const errors[] = {
      {"/api/v1/devices/5", 404, "not_found", "no device has address 5"},
      {"/api/v1/nothing", 404, "not_found", "/api/v1/nothing"},
      {"/api/v1/devices?adress=1", 400, "bad_request", "unknown parameter \"adress\""},
      {"/api/v1/devices/1?x", 400, "bad_request", "unknown parameter \"x\""},
      {"/api/v1/events?year=2026&adress=1", 400, "bad_request", "this takes year, month, day, address, offset"},
      {"/api/v1/events.csv?limit=5", 400, "bad_request", "unknown parameter \"limit\""},
      {"/api/v1/datalog/2026-03?year=2025", 400, "bad_request", "unknown parameter \"year\""},
      {"/api/v1/trend/1?range=24h&from=0", 400, "bad_request", "unknown parameter \"from\""},
      {"/api/v1/events?month=3", 400, "bad_request", "month"},
  };
  for (const auto& e : errors) {
    const auto a = Get(port, e.Path);
    EXPECT_EQ(a.Status, e.Status) << e.Path;
    const auto j = nlohmann::json::parse(a.Body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << e.Path << a.Body;
    EXPECT_EQ(j["code"], e.Code) << e.Path;
    EXPECT_NE(j["message"].get<std::string>().find(e.Says), std::string::npos) << e.Path << a.Body;
  }
  const std::string refused = HttpRaw(port, "DELETE /api/v1/devices HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(refused.find("{\"code\":\"method_not_allowed\""), std::string::npos) << refused;

  const auto csv = Get(port, "/api/v1/events.csv");
  EXPECT_TRUE(csv.Has("Content-Disposition: attachment; filename=\"events.csv\""));
  EXPECT_EQ(nlohmann::json::parse(Get(port, "/api/v1/devices").Body)["devices"].size(), 4u);
}

// The body of a gzip answer, unpacked.
std::string Gunzip(const std::string& packed) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 22, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = inflate(&z, Z_FINISH);
  out.resize(done == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

std::string Header(const tessaro::testing::THttpAnswer& a, const std::string& name) {
  const size_t at = a.Head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 4;
  return a.Head.substr(from, a.Head.find("\r\n", from) - from);
}

TEST_F(WebServer, GzipWhereAcceptedAndStaticFilesWithValidators) {
  const uint16_t port = Start();
  for (const char* path : {"/static/app.js", "/metrics", "/api/v1/devices"}) {
    const auto plain = Get(port, path);
    const auto packed = Get(port, path, "Accept-Encoding: br, gzip;q=0.8\r\n");
    EXPECT_FALSE(plain.Has("Content-Encoding")) << path;
    EXPECT_EQ(Header(packed, "Content-Encoding"), "gzip") << path;
    EXPECT_EQ(Header(packed, "Vary"), "Accept-Encoding") << path;
    EXPECT_LT(packed.Body.size(), plain.Body.size()) << path;
    if (std::string(path) == "/static/app.js") EXPECT_EQ(Gunzip(packed.Body), plain.Body) << path;
    else EXPECT_FALSE(Gunzip(packed.Body).empty()) << path;
    EXPECT_FALSE(Get(port, path, "Accept-Encoding: gzip;q=0, identity\r\n").Has("Content-Encoding")) << path;
  }
  const auto css = Get(port, "/static/app.css");
  const std::string tag = Header(css, "ETag"), since = Header(css, "Last-Modified");
  ASSERT_FALSE(tag.empty());
  EXPECT_TRUE(since.ends_with(" GMT")) << since;
  EXPECT_EQ(Get(port, "/static/app.css", "If-None-Match: " + tag + "\r\n").Status, 304);
  EXPECT_EQ(Get(port, "/static/app.css", "If-Modified-Since: " + since + "\r\n").Status, 304);
  EXPECT_EQ(Get(port, "/static/app.css", "If-None-Match: \"other\"\r\n").Status, 200);
  EXPECT_NE(Header(Get(port, "/static/app.js"), "ETag"), tag) << "each file its own tag";
}

TEST_F(WebServer, NothingButGetAndHeadIsServed) {
  const uint16_t port = Start();
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    const std::string raw = HttpRaw(port, std::string(method) +
                                              " /api/v1/devices HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                              "Connection: close\r\n\r\nhello");
    EXPECT_EQ(raw.substr(0, 12), "HTTP/1.1 405") << method << raw;
    EXPECT_NE(raw.find("Allow: GET, HEAD"), std::string::npos) << raw;
  }
  const std::string head = HttpRaw(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(head.find("tessaro_device_up"), std::string::npos) << "no body for HEAD";
}

TEST_F(WebServer, HealthFollowsTheEngineAndThePort) {
  const uint16_t port = Start();
  EXPECT_EQ(Get(port, "/healthz").Status, 200);
  Bus->Publish(false);
  const auto closed = Get(port, "/healthz");
  EXPECT_EQ(closed.Status, 503);
  EXPECT_EQ(closed.Body, "serial port /dev/ttyUSB0 is closed\n");
  Bus->Publish(true);
  Bus->Clock.AdvanceMs(10000);  // no tick for 10 s
  const auto stalled = Get(port, "/healthz");
  EXPECT_EQ(stalled.Status, 503);
  EXPECT_NE(stalled.Body.find("the engine has not run for 10 s"), std::string::npos) << stalled.Body;
}

TEST_F(WebServer, PasswordsFromTheUsersFileWhenOneIsSet) {
  std::string error;
  ASSERT_TRUE(Server->Configure({"127.0.0.1:0", UsersFile(Bus->Dir), false}, error)) << error;
  // No pause: the verdicts are not waited for here (the next test does).
  Server->Checker()->DelayMs = Server->Checker()->MaxDelayMs = 0;
  ASSERT_TRUE(Server->Start(error)) << error;
  const uint16_t port = Server->Port();
  const auto none = Get(port, "/metrics");
  EXPECT_EQ(none.Status, 401);
  EXPECT_TRUE(none.Has("WWW-Authenticate: Basic realm=\"Tessaro\""));
  // viewer:s3cret, viewer:wrong, nobody:s3cret
  EXPECT_EQ(Get(port, "/metrics", "Authorization: Basic dmlld2VyOnMzY3JldA==\r\n").Status, 200);
  EXPECT_EQ(Get(port, "/metrics", "Authorization: Basic dmlld2VyOnMzY3JldA==\r\n").Status, 200);
  EXPECT_EQ(Get(port, "/metrics", "Authorization: Basic dmlld2VyOndyb25n\r\n").Status, 401);
  EXPECT_EQ(Get(port, "/metrics", "Authorization: Basic bm9ib2R5OnMzY3JldA==\r\n").Status, 401);
  EXPECT_EQ(Get(port, "/healthz", "Authorization: Bearer x\r\n").Status, 401);
}

// A password check suspends its request, not a listener thread: a right and
// a wrong password, a known and an unknown user, are answered at the same
// moment; every failure is reported and slows the next guess.
TEST_F(WebServer, KnownAndUnknownUsersWaitAlikeAndFailuresAreSlowedAndReported) {
  Server->Threads = 1;
  const uint16_t port = Start({"127.0.0.1:0", UsersFile(Bus->Dir), false});
  net::TCredentialChecker& checker = *Server->Checker();
  const auto ask = [port](const std::string& basic) {
    return std::async(std::launch::async,
                      [port, basic] { return Get(port, "/metrics", "Authorization: Basic " + basic + "\r\n").Status; });
  };
  const auto hashed = [&](size_t checks) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(checker.Outstanding() == checks && checker.Waiting() == 0) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    return checker.Outstanding() == checks && checker.Waiting() == 0;
  };
  auto known = ask("dmlld2VyOnMzY3JldA==");    // viewer:s3cret
  auto unknown = ask("bm9ib2R5OnMzY3JldA==");  // nobody:s3cret
  ASSERT_TRUE(hashed(2));
  // Both hashed, neither answered, and the one thread still serves others.
  EXPECT_EQ(Get(port, "/healthz").Status, 401);
  EXPECT_EQ(known.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(unknown.wait_for(0ms), std::future_status::timeout);
  Bus->Clock.AdvanceMs(checker.DelayMs);
  EXPECT_EQ(known.get(), 200);
  EXPECT_EQ(unknown.get(), 401);
  // A header that passed is not checked again.
  EXPECT_EQ(Get(port, "/metrics", "Authorization: Basic dmlld2VyOnMzY3JldA==\r\n").Status, 200);
  std::vector<std::string> reports = Server->TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("web request by user \"nobody\" from 127.0.0.1: refused, wrong user name or password (1 "
                            "failed for this user on loopback"),
            std::string::npos)
      << reports[0];
  // That name's next guess waits twice as long.
  auto again = ask("bm9ib2R5Om5vcGU=");  // nobody:nope
  ASSERT_TRUE(hashed(1));
  Bus->Clock.AdvanceMs(2 * checker.DelayMs - 1);
  EXPECT_EQ(again.wait_for(200ms), std::future_status::timeout);
  Bus->Clock.AdvanceMs(1);
  EXPECT_EQ(again.get(), 401);
  reports = Server->TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("(2 failed for this user"), std::string::npos) << reports[0];
  // A request still waiting when the listener stops is answered, not left hanging.
  auto pending = ask("bm9ib2R5OnRoaXJk");  // nobody:third
  ASSERT_TRUE(hashed(1));
  Server->Stop();
  EXPECT_NE(pending.get(), 200);
}

TEST_F(WebServer, AnAddressOthersCanReachNeedsPasswordsOrPublic) {
  struct {
    TWebConfig Config;
    bool Accepted;
    const char* Says;
  } const cases[] = {
      {{"127.0.0.1:0", "", false}, true, ""},
      {{"127.8.9.10:0", "", false}, true, ""},
      {{"[::1]:0", "", false}, true, ""},
      {{"0.0.0.0:0", "", false}, false, "can be reached from other machines: set [Web] UsersFile"},
      {{"[::]:0", "", false}, false, "can be reached from other machines"},
      {{"0.0.0.0:0", "", true}, true, ""},
      {{"localhost:8080", "", false}, false, "is not a numeric IPv4 address"},
      {{"example.org:8080", "", true}, false, "is not a numeric IPv4 address"},
      {{"127.0.0.1:99999", "", false}, false, "no port number"},
      {{"0.0.0.0:0", "/nonexistent/users", false}, false, "users file /nonexistent/users"},
  };
  for (const auto& c : cases) {
    TWebServer server(*Bus->Feed, "1.0.0");
    std::string error;
    EXPECT_EQ(server.Configure(c.Config, error), c.Accepted) << c.Config.Listen << ": " << error;
    EXPECT_NE(error.find(c.Says), std::string::npos) << c.Config.Listen << ": " << error;
  }
  // A users file others can read is refused.
  const std::string users = UsersFile(Bus->Dir);
  ::chmod(users.c_str(), 0644);
  std::string error;
  EXPECT_FALSE(Server->Configure({"0.0.0.0:0", users, false}, error));
}

TEST_F(WebServer, APortTakenIsReportedAndTheListenerStartsOnceItIsFree) {
  const uint16_t port = Start();
  TWebServer second(*Bus->Feed, "1.0.0");
  std::string error;
  ASSERT_TRUE(second.Configure({"127.0.0.1:" + std::to_string(port), "", false}, error));
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  Server->Stop();
  EXPECT_TRUE(second.Start(error)) << error;
  EXPECT_EQ(Get(port, "/healthz").Status, 200);
}

TEST_F(WebServer, TheEventStreamSendsChangesAndAHeartbeatWhenIdle) {
  Server->HeartbeatMs = 3000;
  const uint16_t port = Start();
  const int fd = OpenEventStream(port);
  ASSERT_GE(fd, 0);
  std::string got;
  // A reading, once due, reaches the client when the engine says so.
  Bus->Ups(1).Measure.LoadA = 77;
  Bus->Clock.AdvanceMs(TDevicesDiff::ReadingsEveryMs);
  Bus->Publish();
  Server->Notify();
  // Only what changed follows the whole bus.
  ASSERT_TRUE(ReadUntil(fd, got, "\"values/output.L1.power.percent\":77.0,")) << got;
  EXPECT_NE(got.find("event: patch\ndata: {\"sequence\":"), std::string::npos) << got;
  EXPECT_EQ(got.find("event: devices", got.find("event: devices") + 1), std::string::npos) << got;
  // Nothing new: only the heartbeat, once it is due.
  const size_t second = got.size();
  Bus->Clock.AdvanceMs(3000);
  Server->Notify();
  ASSERT_TRUE(ReadUntil(fd, got, ": keep-alive")) << got.substr(second);
  EXPECT_EQ(got.find("event: devices", second), std::string::npos);
  EXPECT_GT(second, 0u);
  ::close(fd);
  // Stopping with the stream's connection suspended does not hang.
  Server->Stop();
}

TEST_F(WebServer, TheEventStreamIsOneGzipStreamFlushedAtEachEvent) {
  const uint16_t port = Start();
  const int fd = ConnectFrom(port, "127.0.0.1");
  ASSERT_GE(fd, 0);
  // HTTP/1.0: the body unchunked, the compressed bytes as they are.
  const std::string req = "GET /api/v1/stream HTTP/1.0\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  std::string head;
  ASSERT_TRUE(ReadUntil(fd, head, "\r\n\r\n"));
  EXPECT_NE(head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << head;
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string got;
  const std::string early = head.substr(head.find("\r\n\r\n") + 4);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(early.data()));
  z.avail_in = static_cast<uInt>(early.size());
  std::string first(1 << 20, '\0');
  z.next_out = reinterpret_cast<Bytef*>(first.data());
  z.avail_out = static_cast<uInt>(first.size());
  inflate(&z, Z_SYNC_FLUSH);
  got.assign(first.data(), first.size() - z.avail_out);
  EXPECT_TRUE(ReadUntil(fd, got, "}]}\n\n", &z)) << got;
  Bus->Ups(1).Measure.LoadA = 78;
  Bus->Clock.AdvanceMs(TDevicesDiff::ReadingsEveryMs);
  Bus->Publish();
  Server->Notify();
  EXPECT_TRUE(ReadUntil(fd, got, "\"values/output.L1.power.percent\":78.0,", &z)) << got;
  inflateEnd(&z);
  ::close(fd);
}

TEST_F(WebServer, EventStreamsAreCappedAndTheRestAreToldToPoll) {
  Server->MaxStreams = 2;
  const uint16_t port = Start();
  std::vector<int> fds;
  for (int i = 0; i < 2; ++i) {
    fds.push_back(OpenEventStream(port));
    ASSERT_GE(fds.back(), 0) << i;
  }
  EXPECT_EQ(Get(port, "/api/v1/stream").Status, 503) << "its own address holds the most already";
  EXPECT_EQ(Get(port, "/api/v1/devices").Status, 200);
  for (const int fd : fds) ::close(fd);
}

// The stream slots are shared out by address: a new stream ends the oldest
// of the address holding the most when that is more than its own holds, and
// one address cannot hold more than its share.
TEST_F(WebServer, ANewStreamEndsTheOldestOfTheAddressHoldingTheMost) {
  Server->MaxStreams = 4;
  Server->MaxStreamsPerAddress = 3;
  const uint16_t port = Start();
  std::vector<int> a;
  for (int i = 0; i < 3; ++i) a.push_back(OpenEventStream(port, "127.0.7.1"));
  const int b = OpenEventStream(port, "127.0.7.2");
  for (const int fd : a) ASSERT_GE(fd, 0);
  ASSERT_GE(b, 0);
  std::string answer;
  EXPECT_LT(OpenEventStream(port, "127.0.7.1", &answer), 0) << "beyond its address's share";
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;

  // Full (a a a b): c ends a's oldest; b's second ends a's next (a holds 2, b 1).
  const int c = OpenEventStream(port, "127.0.7.3");
  ASSERT_GE(c, 0);
  EXPECT_TRUE(ClosedWithin(a[0]));
  const int b2 = OpenEventStream(port, "127.0.7.2");
  ASSERT_GE(b2, 0);
  EXPECT_TRUE(ClosedWithin(a[1]));
  // (a b b c): d ends b's oldest.
  const int d = OpenEventStream(port, "127.0.7.4");
  ASSERT_GE(d, 0);
  EXPECT_TRUE(ClosedWithin(b));
  // (a b c d): no address holds more than a would; a is told to poll.
  EXPECT_LT(OpenEventStream(port, "127.0.7.1", &answer), 0);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
  for (const int fd : {a[2], b2, c, d}) EXPECT_FALSE(ClosedWithin(fd, 100ms)) << "kept";
  for (const int fd : {a[0], a[1], a[2], b, b2, c, d}) ::close(fd);
}

// A thousand stream clients from as many loopback addresses: the listener
// still answers, and a newcomer's page still gets a stream.
TEST_F(WebServer, ManyStreamClientsLeaveRoomForRequestsAndANewStream) {
  const uint16_t port = Start();
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    const std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200);
    const int fd = ConnectFrom(port, from.c_str());
    ASSERT_GE(fd, 0) << i;
    const std::string req = "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  EXPECT_EQ(Get(port, "/api/v1/devices").Status, 200);
  const int late = OpenEventStream(port, "127.2.0.1");
  EXPECT_GE(late, 0) << "a new address gets a stream";
  EXPECT_TRUE(ClosedWithin(fds.front())) << "the oldest made room";
  for (const int fd : fds) ::close(fd);
  if (late >= 0) ::close(late);
}

// Slow heads from many loopback addresses: every new client takes the place
// of the one slowest to send its head, and the rest are closed once their
// time is up on the server's clock.
TEST_F(WebServer, SlowHeadsFromManyLoopbackAddressesLeaveRoomAndRunOutOfTime) {
  const uint16_t port = Start();
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    const std::string from = "127.3.0." + std::to_string(1 + i);
    slow.push_back(ConnectFrom(port, from.c_str()));
    ASSERT_GE(slow.back(), 0) << i;
    ::send(slow.back(), "GET /metr", 9, MSG_NOSIGNAL);
  }
  EXPECT_EQ(Get(port, "/healthz").Status, 200) << "answered beside 200 slow heads";
  EXPECT_TRUE(ClosedWithin(slow.front())) << "the slowest made room";
  EXPECT_FALSE(ClosedWithin(slow.back(), 200ms)) << "the latest is kept until its time is up";
  Bus->Clock.AdvanceMs(Server->HeadTimeoutMs);
  Server->Notify();
  EXPECT_TRUE(ClosedWithin(slow.back())) << "closed once its head is late";
  for (const int fd : slow) ::close(fd);
}

// Clients that misbehave leave the listener serving everyone else, and the
// thread that publishes (the engine's, in the program) never waits on them.
TEST_F(WebServer, AbusiveClientsLeaveTheListenerServingAndPublishingUntouched) {
  Server->TimeoutSeconds = 2;
  Server->MaxPerAddress = 64;
  const uint16_t port = Start();
  std::atomic<bool> done{false};
  std::atomic<int64_t> slowestPublishUs{0};
  std::thread engine([&] {
    while (!done) {
      const auto t0 = std::chrono::steady_clock::now();
      Bus->Feed->Publish(*Bus->Ctx, true);
      Server->Notify();
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
      if (us > slowestPublishUs) slowestPublishUs = us;
      std::this_thread::sleep_for(100ms);  // the engine's tick
    }
  });
  auto connectTo = [port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  };
  // Slow headers: 20 clients each sending half a request line and then nothing.
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(connectTo());
    ::send(slow.back(), "GET /metr", 9, MSG_NOSIGNAL);
  }
  EXPECT_EQ(Get(port, "/healthz").Status, 200) << "served beside the slow clients";
  // Huge headers: refused, not buffered without end.
  const std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n";
  const std::string hugeAnswer = HttpRaw(port, huge);
  EXPECT_TRUE(hugeAnswer.empty() || hugeAnswer.substr(0, 12) == "HTTP/1.1 431" ||
              hugeAnswer.substr(0, 12) == "HTTP/1.1 413")
      << hugeAnswer.substr(0, 80);
  // Garbage.
  for (const std::string& g : {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                              std::string("GET\r\n\r\n"), std::string(5000, '\0'), std::string("HELLO WORLD\r\n\r\n")}) {
    const std::string answer = HttpRaw(port, g, 3000);
    EXPECT_TRUE(answer.empty() || answer.substr(0, 10) == "HTTP/1.1 4") << answer.substr(0, 60);
  }
  // Ten thousand connections opened and closed in a loop.
  for (int i = 0; i < 10000; ++i) ::close(connectTo());
  EXPECT_EQ(Get(port, "/api/v1/devices").Status, 200);
  // The slow clients are dropped once their time is up.
  for (const int fd : slow) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    char buf[16];
    EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0) << "closed by the listener";
    ::close(fd);
  }
  done = true;
  engine.join();
  // A publish that waited on a client would wait for its 2 s time limit; a
  // loaded machine alone may stretch one to tens of milliseconds.
  EXPECT_LT(slowestPublishUs.load(), 1000000) << "publishing never waited on a client";
}

TEST_F(WebServer, ABindThatFailsIsSaidOnceRetriedAndItsRecoverySaidOnce) {
  const uint16_t port = Start();  // holds the port the host wants
  web::TWebHost host(*Bus->Ctx, [] { return true; });
  host.RetryTicks = 3;
  std::vector<std::string> said;
  host.OnMessage = [&said](const std::string& text) { said.push_back(text); };
  EXPECT_TRUE(host.Start({"127.0.0.1:" + std::to_string(port), "", false}));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("web server not started: cannot listen on 127.0.0.1:"), std::string::npos) << said[0];
  for (int i = 0; i < 10; ++i) host.Tick();
  EXPECT_EQ(said.size(), 1u) << "retries say nothing while they fail";
  Server->Stop();
  for (int i = 0; i < 3; ++i) host.Tick();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "web server listening on http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(Get(port, "/healthz").Status, 200);
  // Refused settings are said once and never retried.
  web::TWebHost refused(*Bus->Ctx, [] { return true; });
  refused.OnMessage = [&said](const std::string& text) { said.push_back(text); };
  EXPECT_FALSE(refused.Start({"0.0.0.0:0", "", false}));
  ASSERT_EQ(said.size(), 3u);
  EXPECT_NE(said[2].find("can be reached from other machines"), std::string::npos);
  for (int i = 0; i < 100; ++i) refused.Tick();
  EXPECT_EQ(said.size(), 3u);
}
