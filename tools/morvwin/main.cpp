// morvwin: a named window for tests and operators.
//
//   morvwin NAME [--once] [--answer N]   create the window NAME, print "ready",
//                                        then one line "message <number>
//                                        <wParam> <lParam>" per message, each
//                                        answered with N (default 1); --once
//                                        ends after the first message
//   morvwin --send NAME MSG [W L] [--timeout MS]
//                                        send a message, print "answer <N>"
//   morvwin --post NAME MSG [W L]        post a message
//   morvwin --find NAME                  exit code 0 when the window exists
//
// Numbers may be decimal or hexadecimal with 0x.  Exit codes: 0 done, 1 no
// such window (or --find found none), 2 any other failure or bad usage.
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/window.h"

namespace {

using morv::platform::Status;
using morv::platform::StatusCode;
using morv::platform::Window;
using morv::platform::WindowMessage;

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

bool parseNumber(std::string_view text, std::int64_t* out) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  *out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  return true;
}

int usage() {
  std::fputs(
      "usage: morvwin NAME [--once] [--answer N]\n"
      "       morvwin --send NAME MSG [W L] [--timeout MS]\n"
      "       morvwin --post NAME MSG [W L]\n"
      "       morvwin --find NAME\n",
      stderr);
  return 2;
}

int failure(const Status& status) {
  std::fprintf(stderr, "morvwin: %s\n", status.toString().c_str());
  return status.code() == StatusCode::kNotFound ? 1 : 2;
}

int serve(const std::string& name, bool once, std::int64_t answer) {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Window window;
  Status status = Window::create(name, &window);
  if (!status) return failure(status);
  std::printf("ready\n");
  std::fflush(stdout);
  bool handledOne = false;
  auto handler = [&](const WindowMessage& m) {
    std::printf("message %u %lld %lld\n", m.message, static_cast<long long>(m.wParam),
                static_cast<long long>(m.lParam));
    std::fflush(stdout);
    handledOne = true;
    return answer;
  };
  // Short waits, so that a signal ends the loop promptly and the window's
  // destructor removes the endpoint.
  while (!stopRequested && !(once && handledOne)) window.pump(handler, 200);
  return 0;
}

int client(const std::string& mode, const std::vector<std::string>& args) {
  if (mode == "--find") {
    if (args.size() != 1) return usage();
    return morv::platform::findWindow(args[0]) ? 0 : 1;
  }
  std::vector<std::string> positional;
  std::int64_t timeoutMs = 5000;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--timeout" && mode == "--send" && i + 1 < args.size()) {
      if (!parseNumber(args[++i], &timeoutMs) || timeoutMs < 0) return usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2 && positional.size() != 4) return usage();
  WindowMessage message;
  std::int64_t number = 0;
  if (!parseNumber(positional[1], &number) || number < 0 || number > 0xFFFFFFFFLL) return usage();
  message.message = static_cast<std::uint32_t>(number);
  if (positional.size() == 4 && (!parseNumber(positional[2], &message.wParam) ||
                                 !parseNumber(positional[3], &message.lParam))) {
    return usage();
  }
  if (mode == "--post") {
    Status status = morv::platform::postMessage(positional[0], message);
    return status ? 0 : failure(status);
  }
  std::int64_t answer = 0;
  Status status =
      morv::platform::sendMessage(positional[0], message, &answer, static_cast<int>(timeoutMs));
  if (!status) return failure(status);
  std::printf("answer %lld\n", static_cast<long long>(answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "--send" || args[0] == "--post" || args[0] == "--find") {
    return client(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::string name;
  bool once = false;
  std::int64_t answer = 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--once") {
      once = true;
    } else if (args[i] == "--answer" && i + 1 < args.size()) {
      if (!parseNumber(args[++i], &answer)) return usage();
    } else if (name.empty() && !args[i].starts_with("--")) {
      name = args[i];
    } else {
      return usage();
    }
  }
  if (name.empty()) return usage();
  return serve(name, once, answer);
}
