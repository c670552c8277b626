// The HTTP listener over real sockets: its routes and headers, read-only
// methods, passwords, the loopback rule, the event stream, and clients that
// misbehave (slow, huge, garbage, thousands of connections).

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "web/WebFixture.h"
#include "web/WebHost.h"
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
      {"/api/v1/devices/300", 404, "text/plain"},
      {"/api/v1/devices/5", 404, "application/json"},
      {"/api/v1/events?year=2026&limit=10", 200, "application/json"},
      {"/api/v1/events?month=3", 400, "text/plain"},
      {"/api/v1/events.csv?encoding=utf-8", 200, "text/csv; charset=utf-8"},
      {"/api/v1/events.csv", 200, "text/csv; charset=GBK"},
      {"/api/v1/datalog/2026-03?address=1", 200, "application/json"},
      {"/api/v1/datalog/2026-13", 400, "text/plain"},
      {"/api/v1/trend/1?range=7d", 200, "application/json"},
      {"/api/v1/trend/1?range=1y", 400, "application/json"},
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
  const auto csv = Get(port, "/api/v1/events.csv");
  EXPECT_TRUE(csv.Has("Content-Disposition: attachment; filename=\"events.csv\""));
  EXPECT_EQ(nlohmann::json::parse(Get(port, "/api/v1/devices").Body)["devices"].size(), 4u);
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
  const uint16_t port = Start({"127.0.0.1:0", UsersFile(Bus->Dir), false});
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

TEST_F(WebServer, TheEventStreamSendsChangesAtMostOnceASecondAndAHeartbeatWhenIdle) {
  Server->HeartbeatMs = 3000;
  const uint16_t port = Start();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  auto readUntil = [&](const std::string& text, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    char buf[65536];
    while (got.find(text) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(readUntil("event: devices\ndata: {", 5s)) << got;
  const size_t first = got.size();
  // A change a second later reaches the client when the engine says so.
  Bus->Ups(1).Measure.LoadA = 77;
  Bus->Clock.AdvanceMs(1000);
  Bus->Publish();
  Server->Notify();
  ASSERT_TRUE(readUntil("\"output.L1.power.percent\":77.0", 5s)) << got;
  // Nothing new: only the heartbeat, once it is due.
  const size_t second = got.size();
  Bus->Clock.AdvanceMs(3000);
  Server->Notify();
  ASSERT_TRUE(readUntil(": keep-alive", 5s)) << got.substr(second);
  EXPECT_EQ(got.find("event: devices", second), std::string::npos);
  EXPECT_GT(second, first);
  ::close(fd);
  // Stopping with the stream's connection suspended does not hang.
  Server->Stop();
}

TEST_F(WebServer, EventStreamsAreCappedAndTheRestAreToldToPoll) {
  Server->MaxStreams = 2;
  const uint16_t port = Start();
  std::vector<int> fds;
  for (int i = 0; i < 2; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
    // The stream counts once its answer has begun.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[1024];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  }
  EXPECT_EQ(Get(port, "/api/v1/stream").Status, 503);
  EXPECT_EQ(Get(port, "/api/v1/devices").Status, 200);
  for (const int fd : fds) ::close(fd);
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
