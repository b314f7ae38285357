// TLS contexts of the MLLP programs.
#include "tools/mllp/tls.h"

namespace morv::mllp {

#if MORV_MLLP_TLS
namespace {

// Writes "what: " followed by the error_code's message into *error and returns false, so each
// failing step can end its caller with a single return; error is dereferenced, so it must not be
// null.
bool fail(std::string* error, const std::string& what, const asio::error_code& ec) {
  *error = what + ": " + ec.message();
  return false;
}

bool common(asio::ssl::context* context, const TlsFiles& files, std::string* error) {
  asio::error_code ec;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       ec);
  if (ec) return fail(error, "TLS options", ec);
  if (!files.certificate.empty()) {
    context->use_certificate_chain_file(files.certificate, ec);
    if (ec) return fail(error, "certificate " + files.certificate, ec);
  }
  if (!files.key.empty()) {
    context->use_private_key_file(files.key, asio::ssl::context::pem, ec);
    if (ec) return fail(error, "key " + files.key, ec);
  }
  return true;
}

}  // namespace

bool makeServerContext(asio::ssl::context* context, const TlsFiles& files, std::string* error) {
  // A listener has to present a certificate, so a missing path is rejected before any file is
  // read.
  if (files.certificate.empty() || files.key.empty()) {
    *error = "TLS needs both --tls-cert and --tls-key";
    return false;
  }
  if (!common(context, files, error)) return false;
  // Without an authority, this function leaves the verify mode as the context had it. With one, a
  // client that shows no certificate, or one the authority did not sign, fails the handshake.
  if (!files.authority.empty()) {
    asio::error_code ec;
    context->load_verify_file(files.authority, ec);
    if (ec) return fail(error, "authority " + files.authority, ec);
    context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert, ec);
    if (ec) return fail(error, "verify mode", ec);
  }
  return true;
}

bool makeClientContext(asio::ssl::context* context, const TlsFiles& files, std::string* error) {
  // Certificate and key go together. Comparing the two emptiness tests rejects exactly one of them
  // given, while giving neither leaves a client that shows no certificate.
  if (files.certificate.empty() != files.key.empty()) {
    *error = "a client certificate needs both --tls-cert and --tls-key";
    return false;
  }
  if (!common(context, files, error)) return false;
  asio::error_code ec;
  if (!files.authority.empty()) {
    context->load_verify_file(files.authority, ec);
    if (ec) return fail(error, "authority " + files.authority, ec);
  } else {
    context->set_default_verify_paths(ec);
    if (ec) return fail(error, "the system's certificate store", ec);
  }
  // Both branches reach this line, so the server's certificate is checked either against the given
  // authority or against the system store.
  context->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return fail(error, "verify mode", ec);
  return true;
}
#endif

}  // namespace morv::mllp
