/*
 * Checks a flag set from newFlagSet through what reaches its stream. One set is parsed twice,
 * first with an undefined flag and then with a help request, and both results are compared with
 * the same full usage text.
 */
#include "cli/flagset.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::cli {
namespace {

// A set shaped like the check verb's: the usage lists the flags by name.
TEST(NewFlagSetTest, NamedAfterVerbAndWritesToGivenStream) {
  std::ostringstream err;
  base::FlagSet fs = newFlagSet("check", err);
  std::string workspace, app, app_dir, token, platform;
  fs.StringVar(&workspace, "workspace", "", "workspace UUID (required; no default; not read from app.yaml)");
  fs.StringVar(&app, "app", "", "app UUID (required; no default; not read from app.yaml)");
  fs.StringVar(&app_dir, "app-dir", ".", "path to the app directory containing app.yaml");
  fs.StringVar(&token, "token", "", "workspace API key; falls back to $KORVEL_TOKEN");
  fs.StringVar(&platform, "platform", "", "platform base URL; falls back to $KORVEL_BASE_URL");

  // Flags are listed by name, not in the order they were registered, and a default is shown only
  // where it is not empty, as for app-dir.
  const std::string usage =
      "Usage of check:\n"
      "  -app string\n"
      "    \tapp UUID (required; no default; not read from app.yaml)\n"
      "  -app-dir string\n"
      "    \tpath to the app directory containing app.yaml (default \".\")\n"
      "  -platform string\n"
      "    \tplatform base URL; falls back to $KORVEL_BASE_URL\n"
      "  -token string\n"
      "    \tworkspace API key; falls back to $KORVEL_TOKEN\n"
      "  -workspace string\n"
      "    \tworkspace UUID (required; no default; not read from app.yaml)\n";

  // A parse error returns (the process keeps running) after printing.
  base::Error e = fs.Parse({"--app", "a", "--bogus"});
  // The message names the flag with one dash although it was given with two.
  EXPECT_EQ(e.message(), "flag provided but not defined: -bogus");
  EXPECT_EQ(err.str(), "flag provided but not defined: -bogus\n" + usage);

  // Emptied so that the next comparison sees only what the help request prints.
  err.str("");
  // Help comes back as an error value too, but the usage is printed with no message line before
  // it.
  EXPECT_TRUE(base::Is(fs.Parse({"--help"}), base::ErrHelp));
  EXPECT_EQ(err.str(), usage);
}

}  // namespace
}  // namespace korvel::cli
