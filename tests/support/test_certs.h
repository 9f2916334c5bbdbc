#pragma once
// A throwaway certificate authority and a server certificate for 127.0.0.1 and localhost,
// made in memory when a test runs, so no key ever lies in the repository.

#include <string>

namespace orvex::testing {

struct TestCertificates {
  std::string ca_pem;      // the authority a client must trust
  std::string cert_pem;    // the server's certificate, signed by that authority
  std::string key_pem;     // the server's private key

  // Throws std::runtime_error when OpenSSL fails.
  static TestCertificates make(const std::string& ca_name = "Orvex Test CA");
};

}  // namespace orvex::testing
