// The pool server in process on a loopback port: slow work on its own workers,
// the queue's refusal, the connection cap, slow readers and failing handlers.
#include "server/pool_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "loopback_client.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace ql::server {
namespace {

using testing::LoopbackClient;
using testing::Reply;
using namespace std::chrono_literals;

// Targets under /slow/ are slow work. ".../block" waits until the gate opens,
// ".../throw" fails outside any catch-all, "/big" is a large answer. "/file" is
// the file at file_path() sent as a file part, "/file-part" its bytes from
// kPartOffset on, "/file-beyond" announces more bytes than the file has.
class FakeApplication : public Application {
 public:
  static constexpr size_t kBigBody = 32 * 1024 * 1024;  // far more than socket buffers hold
  static constexpr size_t kMediumBody = 256 * 1024;
  static constexpr std::uint64_t kPartOffset = 1'000'003;

  FakeApplication() {
    std::string bytes(kBigBody, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    std::ofstream(file_path(), std::ios::binary) << bytes;
  }
  std::string file_path() const { return dir_.path() + "/file.bin"; }

  Admission admit(const Request& header) override {
    Admission admission;
    admission.body_limit = kBodyLimit;
    if (header.target().starts_with("/slow/")) admission.work = Work::slow;
    return admission;
  }

  Answer answer(const Request& request, Admission&&, const std::string&, KeepAlive) override {
    std::string target(request.target());
    ++answered_;
    if (target.ends_with("/throw")) throw std::runtime_error("handler failed");
    if (target.ends_with("/block")) wait_for_gate();
    if (target.starts_with("/file")) return file_answer(request, target);
    StringResponse res{http::status::ok, request.version()};
    res.body() = target == "/big"      ? std::string(kBigBody, 'x')
                 : target == "/medium" ? std::string(kMediumBody, 'x')
                                       : "ok " + target;
    res.keep_alive(request.keep_alive());
    res.prepare_payload();
    return res;
  }

  // ".../defer" is deferred whenever it may be, until resumed; the resumes are
  // kept in the order the requests were deferred.
  SlowAnswer answer_slow(const Request& request, Admission&& admission, const std::string& peer_address,
                         bool may_defer) override {
    if (request.target().ends_with("/defer") && may_defer)
      return Deferral{[this](std::function<void(WaitEnd)> resume) {
        std::lock_guard<std::mutex> lock(mutex_);
        resumes_.push_back(std::move(resume));
      }};
    return answer(request, std::move(admission), peer_address, KeepAlive::as_requested);
  }
  std::size_t deferred() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resumes_.size();
  }
  // Ends the wait of the request deferred first.
  void resume_deferred(WaitEnd end) {
    std::function<void(WaitEnd)> resume;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      resume = std::move(resumes_.front());
      resumes_.pop_front();
    }
    resume(end);
  }

  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = true;
    opened_.notify_all();
  }
  int blocked() const { return blocked_; }
  int answered() const { return answered_; }

 private:
  Answer file_answer(const Request& request, const std::string& target) {
    boost::beast::file file;
    boost::beast::error_code ec;
    file.open(file_path().c_str(), boost::beast::file_mode::read, ec);
    std::uint64_t offset = target == "/file-part" ? kPartOffset : 0;
    std::uint64_t length = kBigBody - offset + (target == "/file-beyond" ? 1000 : 0);
    EmptyResponse head{http::status::ok, request.version()};
    head.content_length(length);
    head.keep_alive(request.keep_alive());
    return Answer(http::message_generator(std::move(head)), FilePart{std::move(file), offset, length});
  }

  void wait_for_gate() const {
    ++blocked_;
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return gate_open_; });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool gate_open_ = false;
  std::deque<std::function<void(WaitEnd)>> resumes_;
  mutable std::atomic<int> blocked_{0};
  mutable std::atomic<int> answered_{0};
  ::ql::testing::TempDir dir_;
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

class PoolServerTest : public ::testing::Test {
 protected:
  // As the program does at start: a client that leaves in the middle of a file
  // makes sendfile fail, not the test binary end.
  static void SetUpTestSuite() { ignore_broken_pipes(); }

  // One network thread keeps the order of events on the server that of the test.
  void start(PoolSettings settings = {}) {
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.network_threads = 1;
    server_ = std::make_unique<PoolServer>(handler_, settings);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    handler_.open_gate();  // a slow worker still blocked would hold the server's end
    stop();
  }
  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
  }
  std::uint16_t port() const { return server_->port(); }
  bool open_connections_reach(size_t count) {
    return eventually([&] { return server_->open_connections() == count; });
  }

  FakeApplication handler_;
  std::unique_ptr<PoolServer> server_;
  std::thread thread_;
};

TEST_F(PoolServerTest, AnswersQuickAndSlowWorkOnOneKeepAliveConnection) {
  start();
  LoopbackClient client(port());
  for (const char* target : {"/a", "/slow/b", "/c", "/slow/d"}) {
    Reply reply = client.get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body, std::string("ok ") + target);
  }
}

TEST_F(PoolServerTest, QuickWorkIsAnsweredWhileEverySlowWorkerIsBusy) {
  PoolSettings settings;
  settings.slow_workers = 1;
  start(settings);
  LoopbackClient busy(port());
  busy.send_get("/slow/block");
  ASSERT_TRUE(eventually([&] { return handler_.blocked() == 1; }));
  EXPECT_EQ(LoopbackClient(port()).get("/quick").status, 200);
  handler_.open_gate();
  EXPECT_EQ(busy.read_reply().status, 200);
}

TEST_F(PoolServerTest, ADeferredRequestHoldsNoWorkerAndIsAnsweredOnceResumed) {
  PoolSettings settings;
  settings.slow_workers = 1;
  start(settings);
  LoopbackClient deferred(port());
  deferred.send_get("/slow/defer");
  ASSERT_TRUE(eventually([&] { return handler_.deferred() == 1; }));
  EXPECT_TRUE(eventually([&] { return server_->queued_slow_work() == 1; })) << "parked, it counts as queued";
  EXPECT_EQ(LoopbackClient(port()).get("/slow/other").status, 200) << "the only worker is free";
  handler_.resume_deferred(WaitEnd::ready);
  EXPECT_TRUE(eventually([&] { return handler_.deferred() == 1; })) << "it may wait again";
  EXPECT_FALSE(deferred.readable(0ms));
  handler_.resume_deferred(WaitEnd::given_up);
  Reply reply = deferred.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok /slow/defer") << "answered without waiting again";
}

TEST_F(PoolServerTest, ADeferredRequestWhoseClientHasGoneIsDropped) {
  PoolSettings settings;
  settings.slow_workers = 1;
  settings.deferred_limit = 1;
  start(settings);
  {
    LoopbackClient gone(port());
    gone.send_get("/slow/defer");
    ASSERT_TRUE(eventually([&] { return handler_.deferred() == 1; }));
    ASSERT_TRUE(eventually([&] { return server_->queued_slow_work() == 1; }));
  }  // the client closes its connection while its request is deferred
  EXPECT_TRUE(eventually([&] { return server_->queued_slow_work() == 0; })) << "dropped without a resume";
  EXPECT_TRUE(open_connections_reach(0));
  LoopbackClient next(port());
  next.send_get("/slow/defer");
  EXPECT_TRUE(eventually([&] { return handler_.deferred() == 2; })) << "the dropped one left its place";
  handler_.resume_deferred(WaitEnd::ready);  // the gone client's: nothing runs
  handler_.resume_deferred(WaitEnd::given_up);
  EXPECT_EQ(next.read_reply().body, "ok /slow/defer");
  EXPECT_EQ(handler_.answered(), 1);
}

TEST_F(PoolServerTest, RequestsDeferredBeyondTheLimitAreAnswered503WithRetryAfter) {
  PoolSettings settings;
  settings.slow_workers = 1;
  settings.deferred_limit = 1;
  start(settings);
  LoopbackClient first(port()), second(port());
  first.send_get("/slow/defer");
  ASSERT_TRUE(eventually([&] { return handler_.deferred() == 1; }));
  second.send_get("/slow/defer");
  Reply refused = second.read_reply();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.retry_after, std::to_string(kRetryAfter.count()));
  EXPECT_EQ(handler_.deferred(), 1u) << "the refused request waits for nothing";
  EXPECT_EQ(second.get("/quick").status, 200);  // the refusal keeps the connection
  handler_.resume_deferred(WaitEnd::given_up);
  EXPECT_EQ(first.read_reply().status, 200);
  second.send_get("/slow/defer");
  EXPECT_TRUE(eventually([&] { return handler_.deferred() == 1; })) << "its place is free again";
  handler_.resume_deferred(WaitEnd::given_up);
  EXPECT_EQ(second.read_reply().status, 200);
}

TEST_F(PoolServerTest, AFailingHandlerEndsItsConnectionOnlyAndIsLogged) {
  start();
  LoopbackClient keeper(port());
  ASSERT_EQ(keeper.get("/before").status, 200);
  for (const char* target : {"/throw", "/slow/throw"}) {
    ::testing::internal::CaptureStderr();
    LoopbackClient failing(port());
    failing.send_get(target);
    EXPECT_TRUE(failing.closed_by_server()) << target;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("handler failed"), std::string::npos) << target;
    EXPECT_EQ(keeper.get("/after").status, 200) << target;
    EXPECT_EQ(LoopbackClient(port()).get("/fresh").status, 200) << target;
  }
}

TEST_F(PoolServerTest, AFullQueueAnswers503WithRetryAfterOnceTheWaitIsOver) {
  PoolSettings settings;
  settings.slow_workers = 1;
  settings.slow_queue_limit = 1;
  settings.slow_queue_wait = 50ms;
  start(settings);
  LoopbackClient running(port());
  running.send_get("/slow/block");
  ASSERT_TRUE(eventually([&] { return handler_.blocked() == 1; }));
  // One of these two gets the queue's only place, the other waits for room in vain.
  LoopbackClient first(port()), second(port());
  first.send_get("/slow/block");
  second.send_get("/slow/block");
  ASSERT_TRUE(eventually([&] { return first.readable(0ms) || second.readable(0ms); }));
  LoopbackClient& refused = first.readable(0ms) ? first : second;
  LoopbackClient& queued = &refused == &first ? second : first;
  Reply reply = refused.read_reply();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.retry_after, std::to_string(kRetryAfter.count()));
  EXPECT_EQ(refused.get("/quick").status, 200);  // the refusal keeps the connection

  handler_.open_gate();
  EXPECT_EQ(running.read_reply().status, 200);
  EXPECT_EQ(queued.read_reply().status, 200);
  EXPECT_EQ(handler_.blocked(), 2);  // the refused request never ran
}

TEST_F(PoolServerTest, SlowWorkWhoseClientHasGoneIsDroppedBeforeItStarts) {
  PoolSettings settings;
  settings.slow_workers = 1;
  start(settings);
  LoopbackClient running(port());
  running.send_get("/slow/block");
  ASSERT_TRUE(eventually([&] { return handler_.blocked() == 1; }));
  {
    LoopbackClient gone(port());
    gone.send_get("/slow/gone");
    ASSERT_TRUE(eventually([&] { return server_->queued_slow_work() == 1; }));
  }  // the client closes its connection while its request waits
  handler_.open_gate();
  EXPECT_EQ(running.read_reply().status, 200);
  ASSERT_TRUE(eventually([&] { return server_->queued_slow_work() == 0; }));
  EXPECT_TRUE(open_connections_reach(1));
  EXPECT_EQ(handler_.answered(), 1);  // only the request whose client stayed
  EXPECT_EQ(running.get("/slow/after").status, 200);
}

TEST_F(PoolServerTest, AtTheCapTheLongestIdleConnectionGivesWayAndBusyOnesStay) {
  PoolSettings settings;
  settings.max_connections = 3;
  settings.eviction_batch = 1;
  start(settings);
  LoopbackClient busy(port());
  busy.send_get("/slow/block");
  ASSERT_TRUE(eventually([&] { return handler_.blocked() == 1; }));
  LoopbackClient silent1(port()), silent2(port());
  ASSERT_TRUE(open_connections_reach(3));

  LoopbackClient client1(port());
  EXPECT_EQ(client1.get("/one").status, 200);
  EXPECT_TRUE(silent1.closed_by_server());
  EXPECT_EQ(silent2.get("/still-open").status, 200);  // waited less long: kept

  // Now client1 has been idle longest (silent2 has just been answered).
  LoopbackClient client2(port());
  EXPECT_EQ(client2.get("/two").status, 200);
  EXPECT_TRUE(client1.closed_by_server());

  handler_.open_gate();
  EXPECT_EQ(busy.read_reply().status, 200);
  EXPECT_EQ(server_->open_connections(), 3u);
}

TEST_F(PoolServerTest, FileAnswersArriveWholeFromTheKernelOrThroughTheCopy) {
  std::ifstream in(handler_.file_path(), std::ios::binary);
  std::string file{std::istreambuf_iterator<char>(in), {}};
  for (bool in_kernel : {true, false}) {
    SCOPED_TRACE(in_kernel ? "sendfile" : "copied");
    PoolSettings settings;
    settings.send.file_sending = in_kernel ? FileSending::in_kernel : FileSending::copied;
    start(settings);
    LoopbackClient client(port());
    Reply whole = client.get("/file");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == file) << whole.body.size() << " bytes";
    Reply part = client.get("/file-part");  // on the same connection, after a whole file
    EXPECT_EQ(part.status, 200);
    EXPECT_TRUE(part.body == file.substr(FakeApplication::kPartOffset)) << part.body.size() << " bytes";
    // A file shorter than announced ends the connection rather than the answer short.
    EXPECT_EQ(client.get("/file-beyond").status, 0);
    EXPECT_TRUE(client.closed_by_server());
    stop();
  }
}

// The connection breaks while the kernel sends the file: the server carries on.
TEST_F(PoolServerTest, AClientThatLeavesInTheMiddleOfAFileCostsOnlyItsConnection) {
  for (bool in_kernel : {true, false}) {
    SCOPED_TRACE(in_kernel ? "sendfile" : "copied");
    PoolSettings settings;
    settings.send.file_sending = in_kernel ? FileSending::in_kernel : FileSending::copied;
    start(settings);
    for (int i = 0; i < 10; ++i) {
      LoopbackClient leaving(port(), 4096);
      leaving.send_get("/file");
      ASSERT_TRUE(leaving.readable(testing::kReplyLimit));
      leaving.reset();  // with the server's buffers full of the file
    }
    EXPECT_TRUE(open_connections_reach(0));
    EXPECT_EQ(LoopbackClient(port()).get("/a").status, 200);
    stop();
  }
}

TEST_F(PoolServerTest, AClientReadingSlowerThanTheMinimumRateIsDropped) {
  struct Case {
    const char* target;
    bool in_kernel;
  };
  for (const Case& c : {Case{"/big", true}, Case{"/file", true}, Case{"/file", false}}) {
    SCOPED_TRACE(std::string(c.target) + (c.in_kernel ? "" : ", copied"));
    PoolSettings settings;
    settings.send.grace = 50ms;
    settings.send.min_bytes_per_second = 64 * 1024 * 1024;
    settings.send.file_sending = c.in_kernel ? FileSending::in_kernel : FileSending::copied;
    start(settings);
    int answered = handler_.answered();
    LoopbackClient reader(port(), 4096);
    reader.send_get(c.target);
    ASSERT_TRUE(eventually([&] { return handler_.answered() == answered + 1; }));
    // The client reads nothing: the server gives up once the socket buffers are full.
    ASSERT_TRUE(open_connections_reach(0));
    long long received = reader.drain();
    EXPECT_GE(received, 0);
    EXPECT_LT(received, static_cast<long long>(FakeApplication::kBigBody));
    stop();
  }
}

// A hundred pipelined answers taken far below the minimum rate: the connection
// goes once the grace is spent (the sharing itself is SendDeadline's own test).
TEST_F(PoolServerTest, APipeliningClientThatBarelyReadsLosesItsConnection) {
  PoolSettings settings;
  settings.send.grace = 1000ms;
  settings.send.min_bytes_per_second = 64 * 1024 * 1024;
  start(settings);
  constexpr int kRequests = 100;
  LoopbackClient reader(port());
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /medium HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  reader.send_raw(requests);
  long long everything = static_cast<long long>(kRequests * FakeApplication::kMediumBody);
  long long received = reader.read_slowly(16 * 1024, 5ms, everything);
  EXPECT_LT(received, everything);
  EXPECT_TRUE(open_connections_reach(0));
}

}  // namespace
}  // namespace ql::server
