#include "apprundcontainer/invoke.h"

#include "apprundcontainer/container_response.h"
#include "base/http_client.h"
#include "base/quote.h"

namespace korvel::apprundcontainer {

using base::Error;
namespace http = base::http;

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The request URL for `action`, taken as it stands: a control character or a
// broken percent escape makes no valid URL; blanks and non-ASCII bytes go on
// the wire percent-encoded.
Error invokeURL(std::string_view action, std::string* url) {
  const std::string raw = "http://unix/invoke/" + std::string(action);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7f)
      return base::Errorf("parse {}: net/url: invalid control character in URL",
                          base::Quoted(raw));
    if (c == '%') {
      if (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])) {
        std::string bad = raw.substr(i, 3);
        return base::Errorf("parse {}: invalid URL escape {}", base::Quoted(raw),
                            base::Quoted(bad));
      }
    }
    if (c == ' ' || c >= 0x80)
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  *url = std::move(out);
  return Error();
}

}  // namespace

Error Invoke(const base::Context& ctx, const std::string& socket_path, std::string_view action,
             std::string_view body, int64_t cap, int* status, std::string* out) {
  *status = 0;
  out->clear();
  // A cap that could never admit an answer is refused before the action runs.
  if (Error err = ReadContainerResponse(StringReader(""), cap, out); !err.ok()) return err;

  http::Request req;
  req.method = "POST";
  if (Error err = invokeURL(action, &req.url); !err.ok())
    return Wrapf(err, "apprund: build container invoke request: {}", err.message());
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::string(body);
  req.unix_socket = socket_path;
  req.follow_redirects = true;
  req.body_cap = cap;  // keeps at most cap + 1 bytes

  http::Client client;  // this invocation's own
  http::Response resp;
  Error err = client.Do(ctx, req, &resp);
  if (!err.ok() && !Is(err, http::ErrBodyRead))
    return Wrapf(err, "apprund: container invoke request failed: {}", err.message());
  *status = resp.status;
  if (!err.ok()) return Wrapf(err, "apprund: read container response body: {}", err.message());
  return ReadContainerResponse(StringReader(resp.body), cap, out);
}

}  // namespace korvel::apprundcontainer
