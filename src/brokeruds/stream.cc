/*
 * Repeats short reads until n bytes have arrived or one fails; with n of 0 it succeeds without
 * reading.
 */
#include "brokeruds/stream.h"

namespace korvel::brokeruds {

base::Error ReadFull(Stream& in, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    base::Error err = in.Read(buf + done, n - done, &got);
    done += got;
    if (!err.ok()) {
      if (base::Is(err, ErrEOF) && done > 0) return ErrUnexpectedEOF;
      return err;
    }
  }
  return base::Error();
}

}  // namespace korvel::brokeruds
