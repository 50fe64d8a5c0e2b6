// The few keys of an app's manifest (app.yaml) that the verbs read.
//
//   Manifest m;
//   if (Error err = parseManifest(text, &m); !err.ok()) ...  // not YAML, or a key of the wrong shape
//   if (m.id.empty()) ...                                     // also for an empty file
//   bool declared = m.DeclaresAction("hello");                // exact, case-sensitive
//
// Only `id` and the `name` of each entry under `actions` are read; every
// other key is ignored. A YAML null reads as absent. Scalars of any kind
// read as their text (`id: 42` is "42").
#ifndef KORVEL_CLI_MANIFEST_H_
#define KORVEL_CLI_MANIFEST_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvel::cli {

struct Manifest {
  std::string id;
  std::vector<std::string> action_names;  // in order; may contain ""

  bool DeclaresAction(std::string_view name) const;
};

// Decodes the manifest's text. Errors describe the YAML problem with its line.
base::Error parseManifest(const std::string& text, Manifest* out);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_MANIFEST_H_
