// A throwaway certificate authority and a server certificate it signed, made
// in memory for the stand-in platform's HTTPS mode.
//
//   TestCertificates certs;
//   std::string err = MakeTestCertificates(&certs);   // "" on success
//   // certs.ca_pem: trust root; certs.server_cert_pem + server_key_pem: server
//
// The server certificate names 127.0.0.1, ::1 and localhost and is valid for a
// day either side of now. Keys are P-256.
#ifndef KORVEL_TESTING_STAND_IN_PLATFORM_TLS_H_
#define KORVEL_TESTING_STAND_IN_PLATFORM_TLS_H_

#include <string>

namespace korvel::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Returns "" on success, else what failed.
std::string MakeTestCertificates(TestCertificates* out);

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_STAND_IN_PLATFORM_TLS_H_
