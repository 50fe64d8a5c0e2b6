/*
 * Moves document bytes between disk and the upstream in both directions. For a query,
 * prepareDocumentBytesRead picks out read-backs and resolves their target, stripTargetPath takes
 * the local path out of the body, and callUpstreamDocumentBytes streams the answer into a
 * readBackTemp that is renamed onto the target as the last step that can fail. For an action,
 * attachResultFile loads one file into memory and merges it into the params as base64. Both
 * rewrites of params go through readRawObject and encodeObject, which carry member values as raw
 * JSON text. The read-back does its file work on the worker pool; attachResultFile does its own on
 * the calling thread.
 */
#include "apprund/docchannel.h"
#include "apprund/docchannel_internal.h"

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
#include "apprund/worker_pool.h"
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
  // Reported apart from an empty object because the callers differ: stripTargetPath answers "null"
  // again, while attachResultFile goes on as if there were no members.
  if (v.is_null()) return base::Error();
  if (v.type != json::Type::kObject)
    return base::Errorf("json: cannot unmarshal {} into an object",
                        brokeruds::jsonTypeName(v.type));
  // Members are added to *out without clearing it, and a value that fails to compact leaves the
  // earlier ones behind, so the map is of use only on success.
  for (const auto& [key, value] : v.members) {
    std::string compact;
    if (base::Error err = json::CompactEscaped(value.raw, &compact); !err.ok()) return err;
    (*out)[key] = std::move(compact);
  }
  return base::Error();
}

// Compact JSON, keys in lexical (byte) order.
std::string encodeObject(const std::map<std::string, std::string>& members) {
  // Values are appended as they are and must already be JSON text; only keys are quoted here. The
  // members b → 1 and a → "x" (quotes included) give {"a":"x","b":1}. A size above 1 means that
  // something follows the opening brace, so a comma is due.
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

// The temporary file of one read-back: removed on destruction unless
// committed. Invariant: fd >= 0 only while the file is open.
struct readBackTemp {
  // Empty until create() succeeds and again after discard(), which then has nothing to unlink.
  std::string path;
  int fd = -1;
  // Set only once the rename has succeeded; a commit that fails at any step still leaves the file
  // to discard().
  bool committed = false;

  ~readBackTemp() { discard(); }

  // Closes and removes the file unless it was committed.
  void discard() {
    // May run more than once: a failed read-back discards on a worker, and the destructor discards
    // again. Setting fd to -1 and clearing path make the second run do nothing, so it cannot close
    // a descriptor number that has since been reused.
    if (fd >= 0) ::close(std::exchange(fd, -1));
    if (!path.empty() && !committed) ::unlink(path.c_str());
    path.clear();
  }

  base::Error create(const std::string& dir) {
    // Created in the target's own directory, since rename() cannot cross file systems. mkostemp
    // overwrites the X's in place, hence the mutable string; path takes the name only on success.
    std::string tmpl = dir + "/.orlith-docread-XXXXXX";
    int f = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (f < 0) return base::PathError("createtemp", dir + "/.orlith-docread-*", errno);
    fd = f;
    path = std::move(tmpl);
    return base::Error();
  }

  // Flushes, closes and renames the file to `target`; the errors are the
  // read-back's own ("apprund: sync read-back temp file: ..." and so on).
  base::Error commit(const std::string& target) {
    // Flushed before the rename, so that a crash cannot leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0) {
      base::Error err = base::PathError("sync", path, errno);
      return base::Wrap(err, "apprund: sync read-back temp file: " + err.message());
    }
    // fd becomes -1 even when close fails: Linux releases the descriptor either way, and a second
    // close could hit someone else's file.
    if (::close(std::exchange(fd, -1)) != 0) {
      base::Error err = base::PathError("close", path, errno);
      return base::Wrap(err, "apprund: close read-back temp file: " + err.message());
    }
    // Replaces an existing target in one step: whoever opens it sees the old document or the whole
    // new one.
    if (::rename(path.c_str(), target.c_str()) != 0) {
      base::Error err = base::Errorf("rename {} {}: {}", path, target, base::ErrnoText(errno));
      return base::Wrap(err, "apprund: commit read-back file: " + err.message());
    }
    committed = true;
    return base::Error();
  }

  base::Error write(std::string_view chunk) {
    // write() may take only part of the chunk: if 4,096 of 65,536 bytes go out, the loop goes on
    // with the remaining 61,440. A signal that interrupts it before any byte is written just
    // repeats the call.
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

// Takes the text unchanged; a caller that passes on another layer's message sanitizes it first.
brokeruds::Response refusal(std::string text) {
  brokeruds::Response r;
  r.Error = std::move(text);
  return r;
}

}  // namespace

// Parses an optional sign and decimal digits, with no spaces allowed. An empty string or a lone
// sign is a syntax error, and *out is written only on success.
base::Error parseDocumentTotalBytes(std::string_view s, int64_t* out) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::Errorf("parsing {}: invalid syntax", base::Quoted(s));
  for (char c : digits)
    if (c < '0' || c > '9') return base::Errorf("parsing {}: invalid syntax", base::Quoted(s));
  // Accumulated negatively, so that the most negative value fits too.
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Tests v * 10 - d before computing it, as signed overflow is undefined. With v =
    // -922337203685477580, the digit 8 passes and gives exactly INT64_MIN; for 9 the bound is
    // -922337203685477579, so v lies below it and the value is refused.
    if (v < (INT64_MIN + d) / 10)
      return base::Errorf("parsing {}: value out of range", base::Quoted(s));
    v = v * 10 - d;
  }
  if (!neg) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted with a minus sign
    // only.
    if (v == INT64_MIN) return base::Errorf("parsing {}: value out of range", base::Quoted(s));
    v = -v;
  }
  *out = v;
  return base::Error();
}

void prepareDocumentBytesRead(const proxy& p, std::string_view params,
                              std::optional<documentBytesRead>* read,
                              std::optional<brokeruds::Response>* refusalOut) {
  read->reset();
  refusalOut->reset();
  // Without an escape the verb's value can only be spelled out: most calls
  // are told apart here without parsing.
  if (params.find('\\') == std::string_view::npos &&
      params.find("read_document_bytes") == std::string_view::npos)
    return;
  // The text search only narrows the candidates: {"q":"read_document_bytes"} gets this far too,
  // and it is the decoded verb that decides.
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
  // From here on the call is known to be a read-back, so problems become refusals instead of
  // letting it pass as an ordinary query.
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

// `read`, `status` and `out` are used after suspensions, so the caller keeps them alive until the
// call completes. *status is set only just before a successful return, which is why every error
// leaves it 0.
awaitable<base::Error> callUpstreamDocumentBytes(const servingEnv& env,
                                                 std::string_view credential,
                                                 std::string_view path,
                                                 const documentBytesRead& read,
                                                 std::string_view body, int* status,
                                                 std::string* out) {
  const proxy& p = env.p;
  *status = 0;
  const std::string url = p.upstreamBaseURL + std::string(path);
  const std::string authorization = "Bearer " + std::string(credential);
  const httpCall::headerField headers[] = {{"Authorization", authorization},
                                      {"Content-Type", "application/json"}};
  httpCall call(env.client);
  if (base::Error err = co_await call.start("POST", url, headers, body); !err.ok())
    co_return upstreamStartError(p, err);

  const int answered = call.status();
  std::vector<char> buf(64 * 1024);  // the one copy buffer of the transfer
  if (answered < 200 || answered > 299) {
    // The platform's refusal: its first bytes are its error body.
    std::string errorBody;
    while (errorBody.size() < kErrorBodyKeep) {
      size_t got = 0;
      const size_t want = std::min(buf.size(), kErrorBodyKeep - errorBody.size());
      if (base::Error err = co_await call.readSome(buf.data(), want, &got); !err.ok())
        co_return base::Wrap(err, "apprund: read upstream error response: " +
                                      sanitizeUpstreamErr(p, err));
      if (got == 0) break;
      errorBody.append(buf.data(), got);
    }
    *status = answered;
    *out = std::move(errorBody);
    co_return base::Error();
  }

  // Every way out removes the temporary file unless it was committed; the
  // file work runs on the worker pool.
  readBackTemp tmp;
  // Removes the file on a worker before the error is returned, leaving the destructor nothing to
  // do. `err` is taken by value so that it lives in this coroutine's own frame across the wait.
  auto fail = [&](base::Error err) -> awaitable<base::Error> {
    co_await onWorker(env.workers, [&tmp] { tmp.discard(); });
    co_return err;
  };

  base::Error created = co_await onWorker(env.workers, [&] { return tmp.create(read.pinnedDir); });
  if (!created.ok())
    {
      auto result = co_await fail(
        base::Wrap(created, "apprund: create read-back temp file: " + created.message()));
      co_return result;
    }

  // Counts the bytes written to the temporary file. It never exceeds MaxResultBytes + 1, so the
  // disk never takes more than one byte over the ceiling.
  int64_t copied = 0;
  for (;;) {
    size_t got = 0;
    if (base::Error err = co_await call.readSome(buf.data(), buf.size(), &got); !err.ok())
      {
      auto result = co_await fail(
          base::Wrap(err, "apprund: stream document bytes: " + sanitizeUpstreamErr(p, err)));
      co_return result;
    }
    if (got == 0) break;
    // Copied up to one byte past the ceiling, which proves the overrun.
    got = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(got), brokeruds::MaxResultBytes + 1 - copied));
    // With 10 bytes left below the ceiling and 65,536 received, got is cut to 11; those are
    // written, copied ends one over and the loop stops. As the loop goes on only while copied is
    // within the ceiling, the cut never brings got to 0.
    std::string_view chunk(buf.data(), got);
    // Awaited before the next read, since chunk points into the buffer that read will overwrite. A
    // slow disk thus also slows the reading from upstream.
    base::Error werr = co_await onWorker(env.workers, [&] { return tmp.write(chunk); });
    if (!werr.ok())
      {
      auto result = co_await fail(
          base::Wrap(werr, "apprund: stream document bytes: " + sanitizeUpstreamErr(p, werr)));
      co_return result;
    }
    copied += static_cast<int64_t>(got);
    if (copied > brokeruds::MaxResultBytes) break;
  }
  if (copied > brokeruds::MaxResultBytes)
    {
      auto result = co_await fail(base::Wrap(
        ErrUpstreamResponseExceeded, brokeruds::ErrResultExceedsCeiling,
        fmt::format("apprund: streamed {} bytes exceeds the {} byte read-back ceiling: {} ({})",
                    copied, brokeruds::MaxResultBytes, ErrUpstreamResponseExceeded.message(),
                    brokeruds::ErrResultExceedsCeiling.message())));
      co_return result;
    }

  // Both headers are checked before the commit, so a malformed one fails the call with the
  // existing target untouched.
  std::string mime;
  if (base::Error merr = ParseMediaType(call.header("X-Document-Mime"), &mime); !merr.ok())
    {
      auto result = co_await fail(
        base::Wrap(merr, "apprund: upstream document mime header: " + merr.message()));
      co_return result;
    }
  int64_t total = 0;
  if (base::Error terr = parseDocumentTotalBytes(call.header("X-Document-Total-Bytes"), &total); !terr.ok())
    {
      auto result = co_await fail(
        base::Wrap(terr, "apprund: upstream document total-bytes header: " + terr.message()));
      co_return result;
    }

  base::Error committed = co_await onWorker(env.workers, [&] { return tmp.commit(read.fullPath); });
  if (!committed.ok()) {
      auto result = co_await fail(committed);
      co_return result;
    }

  // bytesWritten is what was counted here, totalBytes what the upstream's header declared.
  json::ObjectWriter w;
  w.Int("bytesWritten", copied);
  w.String("mime", mime);
  w.String("ref", call.header("X-Document-Ref"));
  w.String("sourceId", call.header("X-Document-Source-Id"));
  w.Int("totalBytes", total);
  *out = w.Finish();
  *status = answered;
  co_return base::Error();
}

std::optional<brokeruds::Response> attachResultFile(const proxy& p, std::string_view outPath,
                                                    std::string_view params, std::string* merged) {
  brokeruds::Request r;
  r.OutPath = std::string(outPath);
  brokeruds::File f;
  if (base::Error err = brokeruds::OpenValidatedOutPath(r, p.fileScopeRoot, &f); !err.ok())
    return attachResultFileError("apprund: {}", err.message());

  // Taken from the open descriptor, not the path, so the size belongs to the very file read below
  // even if the path is replaced meanwhile.
  struct stat st;
  if (::fstat(f.fd(), &st) != 0)
    return attachResultFileError("apprund: stat result file: {}",
                                 base::PathError("stat", f.name(), errno).message());
  // Serves both the size check and the read loop. The Outcome sets this refusal apart from the
  // others here, which carry only an Error.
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
  // The extra byte lets the end show without growing the buffer: a 100-byte file fills 100 of 101,
  // and the next read returns 0. If the file has grown, the buffer fills up and is doubled, to at
  // most MaxResultBytes + 1.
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
  // Cuts off the spare room, and also the zero bytes that would remain if the file had shrunk
  // since fstat.
  bytes.resize(got);
  if (got > static_cast<size_t>(brokeruds::MaxResultBytes))
    return tooLarge(static_cast<int64_t>(got));
  f.Close();

  // Empty params leave the map empty, so the result is an object with file_bytes alone.
  std::map<std::string, std::string> members;
  if (!params.empty()) {
    bool was_null = false;
    if (base::Error err = readRawObject(params, &members, &was_null); !err.ok())
      return attachResultFileError("apprund: unmarshal params for result-file attach: {}",
                                   err.message());
  }
  std::string encoded = base::base64::Encode(bytes);
  // Frees the raw copy before the JSON is built, as the base64 text alone is a third larger;
  // clear() would keep the allocation.
  bytes = std::string();
  // Quoted because the map holds raw JSON text. A file_bytes member already in the params is
  // replaced.
  members["file_bytes"] = json::Quote(encoded);
  *merged = encodeObject(members);
  return std::nullopt;
}

}  // namespace korvel::apprund
