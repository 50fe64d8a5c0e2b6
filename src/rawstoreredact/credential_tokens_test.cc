#include "rawstoreredact/credential_tokens.h"
#include "rawstoreredact/credential_tokens_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::rawstoreredact {
namespace {

struct Case {
  std::string name;
  std::string in;
  std::string want;
};

const std::string R = "<redacted-credential>";

void runTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(RedactCredentialTokens(c.in), c.want) << c.name;
  }
}

TEST(RedactCredentialTokens, PemPrivateKeyBlocks) {
  runTable({
      {"plain", "key: -----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN\r\n\tBgkq+/h=\n-----END PRIVATE KEY----- end",
       "key: " + R + " end"},
      {"json-escaped line breaks",
       R"({"pem":"-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJB\nAKj34GkxFhD9\n-----END RSA PRIVATE KEY-----\n"})",
       R"({"pem":")" + R + R"(\n"})"},
      {"variants need not agree",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----", R},
      {"ec and dsa", "-----BEGIN EC PRIVATE KEY-----AB-----END DSA PRIVATE KEY-----", R},
      {"public key stays",
       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----"},
      {"foreign character in the body",
       "-----BEGIN PRIVATE KEY-----\nAB:CD\n-----END PRIVATE KEY-----",
       "-----BEGIN PRIVATE KEY-----\nAB:CD\n-----END PRIVATE KEY-----"},
      {"no end marker", "-----BEGIN PRIVATE KEY-----\nAAAA", "-----BEGIN PRIVATE KEY-----\nAAAA"},
  });
}

TEST(RedactCredentialTokens, VendorTokens) {
  const std::vector<std::string> tokens = {
      "sk-ant-api03-AbCdEf_gh-1234567890",            // Anthropic
      "sk-or-v1-0123456789abcdef0123",                 // OpenRouter
      "sk-proj-AbCdEfGhIjKl_-12",                      // OpenAI project
      "sk-abcdefghijkl",                               // OpenAI, exactly 12
      "github_pat_11ABCDEFG0_0123456789abcdef",        // GitHub fine-grained
      "ghp_0123456789abcdefghijABCDEFGHIJ012345",      // GitHub personal
      "gho_0123456789abcdef", "ghu_0123456789abcdef", "ghs_0123456789abcdef",
      "lin_api_0123456789abcdefABCDEF",                // Linear
      "glpat-xxxxXXXX-_12345678",                      // GitLab
      "sntrys_eyJpYXQiOjE2ODAwMDAwMDB9_abc",           // Sentry
      "figd_0123456789abcdef-_",                       // Figma
      "ddapi_0123456789abcdef",                        // Datadog
      "secret_0123456789abcdefABCDEF",                 // Notion
      "xoxb-123456789012-abcdefABCDEF", "xoxp-1234-5678-abcdef", "xoxa-2-abcdefghijkl",
      "AIzaSyA-0123456789abcdefgh_",                   // Google API key, 23 after AIza
      "ya29.a0AfH6SMB_abcdef-123",                     // Google OAuth
      "AKIAIOSFODNN7EXAMPLE", "ASIAY34FZKBOKMUTVV7A",  // AWS
      "sk_live_0123456789ab", "rk_live_51HxYzABCDEFGHIJKLMNOP",  // Stripe
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
  };
  for (const std::string& t : tokens) {
    EXPECT_EQ(RedactCredentialTokens("call failed: key " + t + " rejected"),
              "call failed: key " + R + " rejected")
        << t;
    EXPECT_EQ(RedactCredentialTokens("(" + t + ")"), "(" + R + ")") << t;
  }
}

TEST(RedactCredentialTokens, VendorLookalikesStay) {
  for (std::string t : {
           "sk_live_0123456789a",     // Stripe run of 11
           "ghp_short",               // run too short
           "xghp_0123456789abcdef",   // no word boundary before the prefix
           "GHP_0123456789abcdef",    // prefixes are case-sensitive
           "sk_test_0123456789abcdef",
           "AKIAlowercase0123456",    // AWS runs are upper case
           "AIza0123456789abcdefghi", // Google API key needs 20
           "xoxq-123456789012-abc",
           "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi.short",
       }) {
    EXPECT_EQ(RedactCredentialTokens("got " + t), "got " + t) << t;
  }
}

TEST(RedactCredentialTokens, EnvironmentAssignments) {
  runTable({
      {"token", "export GITHUB_TOKEN=abc123 then", "export GITHUB_TOKEN=" + R + " then"},
      {"lower case", "my_token=abc", "my_token=" + R},
      {"password", "DB_PASSWORD=hunter2", "DB_PASSWORD=" + R},
      {"secret inside", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG", "AWS_SECRET_ACCESS_KEY=" + R},
      {"apikey", "SERVICE_APIKEY=1", "SERVICE_APIKEY=" + R},
      {"field pass follows", "Apikey=1", "Apikey: " + R},
      {"api_key", "OPENAI_API_KEY=x", "OPENAI_API_KEY=" + R},
      {"credentials", "SERVICE_CREDENTIALS_JSON={\"a\":1}", "SERVICE_CREDENTIALS_JSON=" + R},
      {"value runs to white space", "TOKEN=a=b=c,d\te", "TOKEN=" + R + "\te"},
      {"vendor value", "GITHUB_TOKEN=ghp_0123456789abcdef", "GITHUB_TOKEN=" + R},
      {"other names stay", "PATH=/usr/bin HOME=/root", "PATH=/usr/bin HOME=/root"},
      {"empty value stays", "TOKEN= x", "TOKEN= x"},
      {"after punctuation", "x.TOKEN=1", "x.TOKEN=" + R},
  });
}

TEST(RedactCredentialTokens, AuthorizationHeaders) {
  runTable({
      {"bearer", "Authorization: Bearer abc.def-ghi", "Authorization: Bearer " + R},
      {"kept as written", "authorization: bearer xyz", "authorization: bearer " + R},
      {"basic with =", "AUTHORIZATION=Basic dXNlcjpwYXNz", "AUTHORIZATION: Basic " + R},
      {"token scheme, wide gaps", "Authorization:   Token \t t0k rest", "Authorization: Token " + R + " rest"},
      {"no scheme", "Authorization: s3cr3t", "Authorization: " + R},
      {"json field", R"({"Authorization":"Bearer abc","x":1})",
       R"({"Authorization: Bearer )" + R + R"(","x":1})"},
      {"proxy header", "Proxy-Authorization: Basic Zm9v", "Proxy-Authorization: Basic " + R},
      {"no separator stays", "Authorization required", "Authorization required"},
      {"part of a word stays", "preauthorization: x", "preauthorization: x"},
  });
}

TEST(RedactCredentialTokens, CredentialNamedFields) {
  runTable({
      {"x-api-key", "X-Api-Key: abc123", "X-Api-Key: " + R},
      {"= becomes :", "x-auth-token=abc", "x-auth-token: " + R},
      {"quoted json", R"({"client-secret": "s3cr3t"})", R"({"client-secret: )" + R + R"("})"},
      {"password", "db-password: pw next", "db-password: " + R + " next"},
      {"apikey", "apikey:x", "apikey: " + R},
      {"access-token", "Access-Token = x", "Access-Token: " + R},
      {"private-key", "private-key: abc", "private-key: " + R},
      {"service-credential", "x-service-credential: abc", "x-service-credential: " + R},
      {"env pass then field pass", "X-API-TOKEN=abc", "X-API-TOKEN: " + R},
      {"plain key stays", "key: value", "key: value"},
      {"other header stays", "x-request-id: 42", "x-request-id: 42"},
      {"monkey stays", "monkey: banana", "monkey: banana"},
  });
}

TEST(RedactCredentialTokens, EmptyAndCleanTextStay) {
  EXPECT_EQ(RedactCredentialTokens(""), "");
  const std::string clean = "dial tcp 127.0.0.1:443: connect: connection refused \xff\xfe";
  EXPECT_EQ(RedactCredentialTokens(clean), clean);
}

TEST(RedactAuthHeaders, BuildsTheReplacementFromOneMatch) {
  EXPECT_EQ(redactAuthHeaders("Authorization: Bearer x"), "Authorization: Bearer " + R);
  EXPECT_EQ(redactAuthHeaders("authorization\"=\"abc"), "authorization: " + R);
  EXPECT_EQ(redactAuthHeaders("AUTHORIZATION:BASIC   zz"), "AUTHORIZATION: BASIC " + R);
  EXPECT_EQ(redactAuthHeaders("not a header"), "not a header");
}

}  // namespace
}  // namespace korvel::rawstoreredact
