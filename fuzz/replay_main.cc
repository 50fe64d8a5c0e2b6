// Runs inputs through one fuzz target, once each, without libFuzzer: the
// corpus replay that CTest runs in the sanitizer build.
//
//   fuzz_replay <target> <file or directory>...
//
// A directory stands for its regular files, in name order. The program
// fails when a target aborts (a broken invariant, or a sanitizer report),
// when an argument names nothing, and when no input was found at all. The
// input being run is named on standard error first, so a failure shows which
// file caused it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#define KORVEL_FUZZ_TARGET(name) \
  extern "C" int name##_TestOneInput(const uint8_t* data, size_t size);
#include "replay_targets.inc"
#undef KORVEL_FUZZ_TARGET

namespace {

struct Target {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

constexpr Target kTargets[] = {
#define KORVEL_FUZZ_TARGET(name) {#name, name##_TestOneInput},
#include "replay_targets.inc"
#undef KORVEL_FUZZ_TARGET
};

bool readFile(const std::filesystem::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <file or directory>...\n", argv[0]);
    return 2;
  }
  const Target* target = nullptr;
  for (const Target& t : kTargets)
    if (std::strcmp(t.name, argv[1]) == 0) target = &t;
  if (target == nullptr) {
    std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
    return 2;
  }

  std::vector<std::filesystem::path> inputs;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(arg, ec)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "fuzz_replay: %s is neither a file nor a directory\n", argv[i]);
      return 2;
    }
    if (ec) {
      std::fprintf(stderr, "fuzz_replay: %s: %s\n", argv[i], ec.message().c_str());
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz_replay: no inputs for %s\n", target->name);
    return 2;
  }

  std::string data;
  for (const auto& path : inputs) {
    if (!readFile(path, &data)) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
      return 2;
    }
    std::fprintf(stderr, "%s: %s\n", target->name, path.c_str());
    // A copy of exactly the input's size, so that ASan sees any read past it.
    std::vector<uint8_t> copy(data.begin(), data.end());
    target->run(copy.data(), copy.size());
  }
  std::printf("%s: %zu inputs replayed\n", target->name, inputs.size());
  return 0;
}
