// Window message numbers the engine sends, receives or answers, in one place.
// They keep the values the engine's peers (a second engine, the database
// manager, the operator's tools) use.
#pragma once

#include <cstdint>
#include <string_view>

namespace morv {

inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQueryEndSession = 0x0011;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmEndSession = 0x0016;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kWmSysCommand = 0x0112;

// First parameters that also ask the engine to stop.
inline constexpr std::int64_t kScClose = 0xF060;
inline constexpr std::int64_t kStopParam79 = 0x79;

// Sent to the database manager's windows at the end of a pass that handled
// inputs (both parameters 0).
inline constexpr std::uint32_t kDatabaseManagerMessage = 8930;  // 0x22E2
inline constexpr std::string_view kDatabaseManagerWindow = "KORAMVDBase";
inline constexpr std::string_view kDatabaseManagerWindow2 = "KORAMVDBase2";

// How long a second engine waits for the running one to take its close
// request (the running one answers between two inputs).
inline constexpr int kCloseRequestTimeoutMs = 120000;
// How long the end-of-pass notice waits for the manager's answer.
inline constexpr int kManagerNoticeTimeoutMs = 5000;

// True for a message that asks the engine to stop its pass.
inline bool isStopMessage(std::uint32_t message, std::int64_t wParam) {
  return message == kWmClose || message == kWmQuit || message == kWmQueryEndSession ||
         message == kWmEndSession || wParam == kScClose || wParam == kStopParam79;
}

}  // namespace morv
