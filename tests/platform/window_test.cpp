// Windows and messages between processes, with morvwin as the other side.
#include "platform/window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace morv::platform {
namespace {

using test::TempFolder;

// Points the runtime folder at a fresh temporary folder for one test.
class WindowTest : public ::testing::Test {
 protected:
  // SetUp runs before any morvwin is forked, so each child inherits MORV_RUNTIME and creates its
  // endpoint in the same temporary folder that runtime_ checks. TearDown removes the variable
  // again, so no later test sees a folder that no longer exists.
  void SetUp() override { setenv("MORV_RUNTIME", runtime_.path().c_str(), 1); }
  void TearDown() override { unsetenv("MORV_RUNTIME"); }
  TempFolder runtime_;
};

// A morvwin process with its standard output on a pipe.
class Morvwin {
 public:
  // If the pipe cannot be made, the constructor returns with no child started, leaving pid_ and
  // out_ at -1.
  explicit Morvwin(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The tool is taken from MORV_BINARY_DIR directly when that file is executable; otherwise the
    // tools subfolder is tried.
    std::string program = std::string(MORV_BINARY_DIR) + "/morvwin";
    if (access(program.c_str(), X_OK) != 0)
      program = std::string(MORV_BINARY_DIR) + "/tools/morvwin";
    pid_ = fork();
    if (pid_ == 0) {
      // Only the duplicated standard output is kept in the child; both original pipe ends are
      // closed before exec.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // argv[0] is the program path, followed by the caller's arguments, and ends with the null
      // pointer that execv requires.
      std::vector<char*> argv{program.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // This line runs only when execv failed; _exit leaves the inherited stdio buffers and
      // destructors alone, and wait() then reports 127.
      _exit(127);
    }
    // The parent closes its write end so that read() sees end of file once the child exits,
    // instead of waiting out the poll.
    close(fds[1]);
    out_ = fds[0];
  }
  // A child not yet reaped by wait() is killed and reaped here, so no test leaves a server
  // running.
  ~Morvwin() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Next line of output without its line break; empty after 10 s or at end.
  std::string line() {
    std::string text;
    char c;
    while (true) {
      struct pollfd p = {out_, POLLIN, 0};
      // One byte is read per poll, so nothing after the newline is taken from the pipe. For output
      // "ready\nmessage 5 6 7\n", the first call returns "ready" and the next returns "message 5 6
      // 7".
      if (poll(&p, 1, 10000) <= 0 || read(out_, &c, 1) != 1) return text;
      if (c == '\n') return text;
      text += c;
    }
  }

  // Exit code, or -1 when killed by a signal.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Clearing pid_ keeps the destructor from signalling a process that has already been reaped.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Standard output of these client runs is never read; the pipe closes when child is destroyed.
int runMorvwin(const std::vector<std::string>& args) {
  Morvwin child(args);
  return child.wait();
}

TEST_F(WindowTest, SentMessageToAnotherProcessIsAnswered) {
  Morvwin server({"KORAMVDBase", "--answer", "42"});
  ASSERT_EQ(server.line(), "ready");
  EXPECT_TRUE(findWindow("koramvdbase"));

  std::int64_t answer = 0;
  // sendMessage blocks until the server handler answers, and the server then prints the message it
  // received.
  ASSERT_TRUE(sendMessage("KORAMVDBase", {8930, 0, 0}, &answer));
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(server.line(), "message 8930 0 0");

  // A negative wParam and an lParam above 32 bits (0x7fffffffffff is 140737488355327) both arrive
  // unchanged.
  ASSERT_TRUE(postMessage("KORAMVDBase", {16, -1, 0x7fffffffffffLL}));
  EXPECT_EQ(server.line(), "message 16 -1 140737488355327");

  // The client modes of the tool reach it as well.
  EXPECT_EQ(runMorvwin({"--send", "KORAMVDBase", "0x22E2", "1", "2"}), 0);
  // The command-line form accepts hex: 0x22E2 is 8930, and the server prints it in decimal.
  EXPECT_EQ(server.line(), "message 8930 1 2");
  // The client modes exit 0 when the window exists and 1 when no window of that name is found.
  EXPECT_EQ(runMorvwin({"--find", "KORAMVDBase"}), 0);
  EXPECT_EQ(runMorvwin({"--find", "KORAMVDBase2"}), 1);
  EXPECT_EQ(runMorvwin({"--send", "KORAMVDBase2", "8930"}), 1);

  // Ending on a signal removes the endpoint.
  server.signal(SIGTERM);
  // On SIGTERM, morvwin still exits normally with code 0, and its socket file is gone.
  EXPECT_EQ(server.wait(), 0);
  EXPECT_FALSE(runtime_.exists("KORAMVDBase"));
}

TEST_F(WindowTest, OnceEndsAfterOneMessage) {
  Morvwin server({"Once", "--once"});
  ASSERT_EQ(server.line(), "ready");
  std::int64_t answer = 0;
  ASSERT_TRUE(sendMessage("Once", {5, 6, 7}, &answer));
  // A server started without --answer replies 1 here. With --once it exits after the first
  // message, and the name is then no longer found.
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(server.line(), "message 5 6 7");
  EXPECT_EQ(server.wait(), 0);
  EXPECT_FALSE(findWindow("Once"));
}

TEST_F(WindowTest, EndpointOfAKilledProcessCountsAsNoWindow) {
  Morvwin server({"Engine"});
  ASSERT_EQ(server.line(), "ready");
  server.signal(SIGKILL);
  server.wait();
  ASSERT_TRUE(runtime_.exists("Engine"));  // left behind, nobody listening

  // The lookup ignores case, and it removes the socket file nobody listens on as part of reporting
  // no window.
  EXPECT_FALSE(findWindow("ENGINE"));
  EXPECT_FALSE(runtime_.exists("Engine"));
  EXPECT_EQ(sendMessage("Engine", {1, 0, 0}, nullptr).code(), StatusCode::kNotFound);

  // A stale endpoint made by hand (bound, never listening) is replaced.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string path = runtime_.file("Stale");
  // address is zero-initialised and at most sun_path minus one byte is copied, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  Window window;
  // The file is bound but never listened on, so create treats it as stale, replaces it, and the
  // name becomes findable.
  ASSERT_TRUE(Window::create("stale", &window)) << "stale endpoint blocked the name";
  EXPECT_TRUE(findWindow("Stale"));
}

TEST_F(WindowTest, LiveNameIsRefusedAndPumpHandlesPostedMessages) {
  Window window;
  ASSERT_TRUE(Window::create("MORV_Main", &window));
  Window twin;
  // A live window blocks any other window whose name differs only in case.
  EXPECT_EQ(Window::create("morv_main", &twin).code(), StatusCode::kExists);

  std::vector<WindowMessage> seen;
  auto handler = [&](const WindowMessage& m) {
    seen.push_back(m);
    return std::int64_t{0};
  };
  // pump returns false when it handled no message. The connection findWindow makes is not handed
  // to the handler.
  EXPECT_FALSE(window.pump(handler));    // nothing waiting
  EXPECT_TRUE(findWindow("MORV_MAIN"));  // a probe is not a message
  EXPECT_FALSE(window.pump(handler));

  // Posted from processes that end before the window looks.
  EXPECT_EQ(runMorvwin({"--post", "MORV_Main", "16", "3", "4"}), 0);
  EXPECT_EQ(runMorvwin({"--post", "MORV_Main", "17"}), 0);
  // Each pump handles one message, waiting up to 5000 ms. Messages posted by clients that have
  // already exited stay queued and arrive in the order they were posted.
  EXPECT_TRUE(window.pump(handler, 5000));
  EXPECT_TRUE(window.pump(handler, 5000));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, 16u);
  EXPECT_EQ(seen[0].wParam, 3);
  EXPECT_EQ(seen[0].lParam, 4);
  EXPECT_EQ(seen[1].message, 17u);
}

TEST_F(WindowTest, SendTimesOutWhenTheWindowDoesNotPump) {
  Window window;
  ASSERT_TRUE(Window::create("Busy", &window));
  std::int64_t answer = -5;
  // The window never pumps, so the send gives up after 100 ms, reports kTimeout and resets answer
  // from -5 to 0. An unknown name gives kNotFound instead.
  EXPECT_EQ(sendMessage("Busy", {1, 0, 0}, &answer, 100).code(), StatusCode::kTimeout);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(sendMessage("Nobody", {1, 0, 0}, &answer, 100).code(), StatusCode::kNotFound);
}

TEST_F(WindowTest, WindowWithAFullQueueStillExists) {
  Window window;
  ASSERT_TRUE(Window::create("Slow", &window));
  // Two hundred probes that nobody pumps must never make the window look absent.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(findWindow("Slow")) << "probe " << i;
  EXPECT_EQ(sendMessage("Slow", {1, 0, 0}, nullptr, 100).code(), StatusCode::kTimeout);
  Window twin;
  EXPECT_EQ(Window::create("SLOW", &twin).code(), StatusCode::kExists);
  // Pumping skips the probes and drains the queue.
  EXPECT_FALSE(window.pump(nullptr));
  // After the queue has been drained, a fresh post is handled by the next pump. The lambda both
  // records the message number and returns it as the answer.
  EXPECT_TRUE(postMessage("Slow", {9, 0, 0}));
  int handled = 0;
  EXPECT_TRUE(
      window.pump([&](const WindowMessage& m) { return std::int64_t{handled = m.message}; }));
  EXPECT_EQ(handled, 9);
}

TEST_F(WindowTest, DestructorRemovesOnlyItsOwnEndpoint) {
  {
    Window window;
    ASSERT_TRUE(Window::create("Gone", &window));
    EXPECT_TRUE(runtime_.exists("Gone"));
  }
  // Destroying a Window removes its socket file.
  EXPECT_FALSE(runtime_.exists("Gone"));

  auto older = std::make_unique<Window>();
  ASSERT_TRUE(Window::create("Shared", older.get()));
  // The older window's file is removed by hand, so the newer window can take the same name.
  unlink(runtime_.file("Shared").c_str());  // an operator cleaned up by hand
  Window newer;
  ASSERT_TRUE(Window::create("Shared", &newer));
  // Destroying older must leave the file that newer now owns in place.
  older.reset();
  EXPECT_TRUE(findWindow("Shared"));
}

TEST_F(WindowTest, OverlongNamesAreRefused) {
  Window window;
  // A name one character longer than kMaxWindowName gives kTooLong; an empty name gives kInvalid.
  EXPECT_EQ(Window::create(std::string(kMaxWindowName + 1, 'w'), &window).code(),
            StatusCode::kTooLong);
  EXPECT_EQ(Window::create("", &window).code(), StatusCode::kInvalid);
  // A runtime folder too deep for a socket address.
  std::string deep = runtime_.path() + "/" + std::string(100, 'd');
  // A runtime folder plus 100 extra characters is longer than a socket address path can hold. Both
  // create and findWindow fail on it.
  setenv("MORV_RUNTIME", deep.c_str(), 1);
  EXPECT_EQ(Window::create("W", &window).code(), StatusCode::kTooLong);
  EXPECT_FALSE(findWindow("W"));
}

TEST_F(WindowTest, NamesWithSeparatorsStayInsideTheRuntimeFolder) {
  Window window;
  // Slashes and backslashes become underscores in the file name, so "..\\..\\x/y" maps to
  // ".._.._x_y" inside the runtime folder, and findWindow maps the name the same way.
  ASSERT_TRUE(Window::create("..\\..\\x/y", &window));
  EXPECT_TRUE(runtime_.exists(".._.._x_y"));
  EXPECT_TRUE(findWindow("..\\..\\x/y"));
}

}  // namespace
}  // namespace morv::platform
