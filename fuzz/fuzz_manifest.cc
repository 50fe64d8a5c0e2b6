// app.yaml as the verbs read it: `dev` and `invoke` through parseManifest,
// `check` through its tolerant manifestDisplayName. What must hold: a failed
// parse leaves an empty manifest and words its error with the YAML position;
// when the strict reader accepts a manifest, the tolerant one names the same
// id (or "(unknown)" for none); every name read counts as declared.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/check.h"
#include "cli/check_internal.h"
#include "cli/manifest.h"
#include "invariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::cli;
  const std::string text(reinterpret_cast<const char*>(data), size);

  Manifest m;
  m.id = "untouched";
  const korvel::base::Error err = parseManifest(text, &m);
  const std::string display = manifestDisplayName(text);
  FUZZ_CHECK(!display.empty());
  if (!err.ok()) {
    FUZZ_CHECK(m.id.empty() && m.action_names.empty());
    FUZZ_CHECK(err.message().starts_with("yaml: ") || err.message().starts_with("line "));
    return 0;
  }
  FUZZ_CHECK(display == (m.id.empty() ? std::string("(unknown)") : m.id));
  for (const std::string& name : m.action_names) FUZZ_CHECK(m.DeclaresAction(name));
  return 0;
}
