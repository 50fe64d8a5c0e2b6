// Sets or unsets an environment variable for the rest of a scope and puts
// the old value (or its absence) back when the scope ends.
//
//   EnvVar xdg("XDG_RUNTIME_DIR", dir.path());
//   EnvVar unset("ORLITH_APP_LISTEN_UDS", std::nullopt);   // or nullptr
#ifndef KORVEL_TESTING_ENV_VAR_H_
#define KORVEL_TESTING_ENV_VAR_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace korvel::testing {

class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A null `value` unsets the variable.
  EnvVar(const char* name, const char* value)
      : EnvVar(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_ENV_VAR_H_
