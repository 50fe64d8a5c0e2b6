// The korvel executable: run() over the process's arguments and console.
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "cli/console_stream.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  // A closed pipe on the other end shows up as a failed write, not a signal;
  // so does a file grown past the size limit (init then cleans up).
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  korvel::cli::ConsoleBuf out_buf(1);
  korvel::cli::ConsoleBuf err_buf(2);
  std::ostream out(&out_buf);
  std::ostream err(&err_buf);
  err.tie(&out);  // as with std::cerr: pending results go out before a complaint

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = korvel::cli::run(args, out, err);
  out.flush();
  // Output that could not be written (a full disk, a closed descriptor, a
  // reader gone) fails a run that would otherwise have succeeded.
  if (out_buf.failure() != 0 && code == 0) {
    err << "korvel: " << korvel::base::PathError("write", "/dev/stdout", out_buf.failure()).message()
        << "\n";
    code = 1;
  }
  err.flush();
  return code;
}
