#include "apprund/docchannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>

#include "apprund/media_type.h"
#include "apprund/upstream.h"
#include "base/base64.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "base/url.h"
#include "brokeruds/confine.h"
#include "brokeruds/json_fields.h"
#include "brokeruds/limits.h"
#include "brokeruds/request.h"
#include "brokeruds/size_errors.h"

namespace korvel::apprund {
namespace {

namespace http = base::http;
namespace json = base::json;

// How much of a refused read-back's error body is kept.
constexpr size_t kErrorBodyKeep = brokeruds::MaxFrameBytes + 1;

// A JSON object's members by key (exact spelling; the last duplicate wins),
// each value compacted. `null` gives no members and *was_null.
base::Error readRawObject(std::string_view text, std::map<std::string, std::string>* out,
                          bool* was_null) {
  json::Value v;
  if (base::Error err = json::ParseShallow(text, &v); !err.ok()) return err;
  *was_null = v.is_null();
  if (v.is_null()) return base::Error();
  if (v.type != json::Type::kObject)
    return base::Errorf("json: cannot unmarshal {} into an object",
                        brokeruds::jsonTypeName(v.type));
  for (const auto& [key, value] : v.members) {
    std::string compact;
    if (base::Error err = json::CompactEscaped(value.raw, &compact); !err.ok()) return err;
    (*out)[key] = std::move(compact);
  }
  return base::Error();
}

// Compact JSON, keys in lexical (byte) order.
std::string encodeObject(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  for (const auto& [key, raw] : members) {
    if (out.size() > 1) out.push_back(',');
    json::AppendQuoted(&out, key);
    out.push_back(':');
    out.append(raw);
  }
  out.push_back('}');
  return out;
}

// A base-10 signed 64-bit integer: an optional sign and digits, nothing else.
base::Error parseInt64(std::string_view s, int64_t* out) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::Errorf("parsing {}: invalid syntax", base::Quoted(s));
  for (char c : digits)
    if (c < '0' || c > '9') return base::Errorf("parsing {}: invalid syntax", base::Quoted(s));
  std::string text = (neg ? "-" : "") + std::string(digits);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    return base::Errorf("parsing {}: value out of range", base::Quoted(s));
  *out = v;
  return base::Error();
}

// The temporary file of one read-back: removed on destruction unless
// committed. Invariant: fd >= 0 only while the file is open.
struct readBackTemp {
  std::string path;
  int fd = -1;
  bool committed = false;

  ~readBackTemp() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !committed) ::unlink(path.c_str());
  }

  base::Error create(const std::string& dir) {
    std::string tmpl = dir + "/.orlith-docread-XXXXXX";
    int f = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (f < 0) return base::PathError("createtemp", dir + "/.orlith-docread-*", errno);
    fd = f;
    path = std::move(tmpl);
    return base::Error();
  }

  base::Error write(std::string_view chunk) {
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::PathError("write", path, errno);
      }
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return base::Error();
  }
};

brokeruds::Response refusal(std::string text) {
  brokeruds::Response r;
  r.Error = std::move(text);
  return r;
}

}  // namespace

void prepareDocumentBytesRead(const proxy& p, std::string_view params,
                              std::optional<documentBytesRead>* read,
                              std::optional<brokeruds::Response>* refusalOut) {
  read->reset();
  refusalOut->reset();
  json::Value v;
  if (!json::ParseShallow(params, &v).ok() || v.type != json::Type::kObject) return;
  std::string verb, target;
  for (const auto& [key, value] : v.members) {
    base::Error err;
    if (brokeruds::jsonKeyMatches(key, "verb"))
      err = brokeruds::decodeText(value, "verb", &verb);
    else if (brokeruds::jsonKeyMatches(key, "targetpath"))
      err = brokeruds::decodeText(value, "targetPath", &target);
    if (!err.ok()) return;  // not shaped like a read-back: an ordinary query
  }
  if (verb != "read_document_bytes") return;
  if (p.fileScopeRoot.empty()) {
    *refusalOut = refusal(
        "apprund: read_document_bytes requires a per-invocation file scope; none is configured "
        "for this invocation");
    return;
  }
  brokeruds::Request r;
  r.OutPath = target;
  documentBytesRead d;
  if (base::Error err = brokeruds::ResolvedValidatedOutPath(r, p.fileScopeRoot, &d.pinnedDir,
                                                            &d.fullPath);
      !err.ok()) {
    *refusalOut = refusal("apprund: " + rawstoreredact::SanitizeTransportErr(err.message()));
    return;
  }
  *read = std::move(d);
}

base::Error stripTargetPath(std::string_view params, std::string* out) {
  std::map<std::string, std::string> members;
  bool was_null = false;
  if (base::Error err = readRawObject(params, &members, &was_null); !err.ok()) return err;
  if (was_null) {
    *out = "null";
    return base::Error();
  }
  members.erase("targetPath");
  *out = encodeObject(members);
  return base::Error();
}

base::Error callUpstreamDocumentBytes(const proxy& p, const base::Context& ctx,
                                      std::string_view credential, std::string_view path,
                                      const documentBytesRead& read, std::string_view body,
                                      int* status, std::string* out) {
  *status = 0;
  http::Request hreq;
  if (base::Error err = newUpstreamRequest(p, credential, "POST", path, body, &hreq); !err.ok())
    return err;
  // A document is copied up to one byte past the ceiling, which proves the
  // overrun; an error body is cut by the sink itself.
  hreq.body_cap = brokeruds::MaxResultBytes;

  http::Response resp;
  readBackTemp tmp;
  std::string errorBody;
  int64_t copied = 0;
  // Which of the sink's own failures ended the transfer, if any.
  enum class sinkStop { kNone, kErrorBodyFull, kCreate, kWrite } stopped = sinkStop::kNone;
  base::Error sinkErr;
  const base::Error errorBodyFull = base::NewError("error body kept in full");

  hreq.body_sink = [&](std::string_view chunk) -> base::Error {
    if (resp.status < 200 || resp.status > 299) {
      size_t room = kErrorBodyKeep - errorBody.size();
      errorBody.append(chunk.substr(0, room));
      if (chunk.size() >= room) {
        stopped = sinkStop::kErrorBodyFull;
        return errorBodyFull;
      }
      return base::Error();
    }
    if (tmp.fd < 0) {
      if (base::Error err = tmp.create(read.pinnedDir); !err.ok()) {
        stopped = sinkStop::kCreate;
        return sinkErr = err;
      }
    }
    if (base::Error err = tmp.write(chunk); !err.ok()) {
      stopped = sinkStop::kWrite;
      return sinkErr = err;
    }
    copied += static_cast<int64_t>(chunk.size());
    return base::Error();
  };

  base::Error err = p.httpClient->Do(ctx, hreq, &resp);
  const bool success = resp.status >= 200 && resp.status <= 299;
  if (stopped == sinkStop::kErrorBodyFull) {
    err = base::Error();
  } else if (stopped == sinkStop::kCreate) {
    return base::Wrap(sinkErr, "apprund: create read-back temp file: " + sinkErr.message());
  } else if (stopped == sinkStop::kWrite) {
    return base::Wrap(sinkErr,
                      "apprund: stream document bytes: " + sanitizeUpstreamErr(p, sinkErr));
  }
  if (!err.ok()) {
    if (!base::Is(err, http::ErrBodyRead))
      return base::Wrap(err,
                        "apprund: upstream request transport error: " + sanitizeUpstreamErr(p, err));
    if (!success)
      return base::Wrap(err,
                        "apprund: read upstream error response: " + sanitizeUpstreamErr(p, err));
    return base::Wrap(err, "apprund: stream document bytes: " + sanitizeUpstreamErr(p, err));
  }
  if (!success) {
    *status = resp.status;
    *out = std::move(errorBody);
    return base::Error();
  }

  if (tmp.fd < 0) {  // an empty document: the sink never ran
    if (base::Error cerr = tmp.create(read.pinnedDir); !cerr.ok())
      return base::Wrap(cerr, "apprund: create read-back temp file: " + cerr.message());
  }
  if (copied > brokeruds::MaxResultBytes)
    return base::Wrap(ErrUpstreamResponseExceeded, brokeruds::ErrResultExceedsCeiling,
                      fmt::format("apprund: streamed {} bytes exceeds the {} byte read-back "
                                  "ceiling: {} ({})",
                                  copied, brokeruds::MaxResultBytes,
                                  ErrUpstreamResponseExceeded.message(),
                                  brokeruds::ErrResultExceedsCeiling.message()));

  std::string mime;
  if (base::Error merr = ParseMediaType(resp.Header("X-Document-Mime"), &mime); !merr.ok())
    return base::Wrap(merr, "apprund: upstream document mime header: " + merr.message());
  int64_t total = 0;
  if (base::Error terr = parseInt64(resp.Header("X-Document-Total-Bytes"), &total); !terr.ok())
    return base::Wrap(terr, "apprund: upstream document total-bytes header: " + terr.message());

  if (::fsync(tmp.fd) != 0) {
    base::Error serr = base::PathError("sync", tmp.path, errno);
    return base::Wrap(serr, "apprund: sync read-back temp file: " + serr.message());
  }
  int fd = std::exchange(tmp.fd, -1);
  if (::close(fd) != 0) {
    base::Error cerr = base::PathError("close", tmp.path, errno);
    return base::Wrap(cerr, "apprund: close read-back temp file: " + cerr.message());
  }
  if (::rename(tmp.path.c_str(), read.fullPath.c_str()) != 0) {
    base::Error rerr = base::Errorf("rename {} {}: {}", tmp.path, read.fullPath,
                                    base::ErrnoText(errno));
    return base::Wrap(rerr, "apprund: commit read-back file: " + rerr.message());
  }
  tmp.committed = true;

  json::ObjectWriter w;
  w.Int("bytesWritten", copied);
  w.String("mime", mime);
  w.String("ref", resp.Header("X-Document-Ref"));
  w.String("sourceId", resp.Header("X-Document-Source-Id"));
  w.Int("totalBytes", total);
  *out = w.Finish();
  *status = resp.status;
  return base::Error();
}

std::optional<brokeruds::Response> attachResultFile(const proxy& p, std::string_view outPath,
                                                    std::string_view params, std::string* merged) {
  brokeruds::Request r;
  r.OutPath = std::string(outPath);
  brokeruds::File f;
  if (base::Error err = brokeruds::OpenValidatedOutPath(r, p.fileScopeRoot, &f); !err.ok())
    return attachResultFileError("apprund: {}", err.message());

  struct stat st;
  if (::fstat(f.fd(), &st) != 0)
    return attachResultFileError("apprund: stat result file: {}",
                                 base::PathError("stat", f.name(), errno).message());
  auto tooLarge = [&](int64_t size) {
    base::Error err = brokeruds::ValidateResultSize(size);
    p.log->Warn("apprund: udsproxy refused oversized write-leg result",
                {{"size_bytes", size}, {"limit_bytes", brokeruds::MaxResultBytes}});
    brokeruds::Response resp;
    resp.Outcome = "result_too_large";
    resp.Error = rawstoreredact::SanitizeTransportErr(err.message());
    return resp;
  };
  if (!brokeruds::ValidateResultSize(st.st_size).ok()) return tooLarge(st.st_size);

  // Read to the end, but never past the ceiling: a file that grew after the
  // size check is refused like one that was too large to begin with.
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > static_cast<size_t>(brokeruds::MaxResultBytes)) break;
      bytes.resize(std::min<size_t>(bytes.size() * 2, brokeruds::MaxResultBytes + 1));
    }
    ssize_t n = ::read(f.fd(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return attachResultFileError("apprund: read result file: {}",
                                   base::PathError("read", f.name(), errno).message());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (got > static_cast<size_t>(brokeruds::MaxResultBytes))
    return tooLarge(static_cast<int64_t>(got));
  f.Close();

  std::map<std::string, std::string> members;
  if (!params.empty()) {
    bool was_null = false;
    if (base::Error err = readRawObject(params, &members, &was_null); !err.ok())
      return attachResultFileError("apprund: unmarshal params for result-file attach: {}",
                                   err.message());
  }
  std::string encoded = base::base64::Encode(bytes);
  bytes = std::string();
  members["file_bytes"] = json::Quote(encoded);
  *merged = encodeObject(members);
  return std::nullopt;
}

}  // namespace korvel::apprund
