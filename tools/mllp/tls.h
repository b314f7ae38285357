// TLS set-up shared by the MLLP programs (built with OpenSSL only).
#pragma once

#include <string>

#if MORV_MLLP_TLS
#include <asio/ssl.hpp>
#endif

namespace morv::mllp {

// True when the programs were built with TLS.
#if MORV_MLLP_TLS
inline constexpr bool kTlsBuilt = true;
#else
inline constexpr bool kTlsBuilt = false;
#endif

struct TlsFiles {
  std::string certificate;  // PEM chain of our own certificate
  std::string key;          // PEM private key
  std::string authority;    // PEM certificates that vouch for the peer
};

#if MORV_MLLP_TLS
// A listener's context: TLS 1.2 or later with our certificate and key;
// with an authority every client must show a certificate it signed.
bool makeServerContext(asio::ssl::context* context, const TlsFiles& files, std::string* error);
// A connecting side's context: TLS 1.2 or later, the server verified
// against the authority (the system's store when none is given); with a
// certificate and key we show them when the server asks.
bool makeClientContext(asio::ssl::context* context, const TlsFiles& files, std::string* error);
#endif

}  // namespace morv::mllp
