// Scratch strings lent by the loop's thread for the span of one request:
// the memory a request used is reused by the next one instead of being
// allocated anew, and a connection that waits between requests holds none.
//
//   lentString head;      // empty, with the capacity an earlier request left
//   head->append("...");
//   // goes back to the thread when `head` is destroyed
//
// Each thread keeps spare strings of up to 256 KiB of capacity in all,
// none over 64 KiB; the rest are freed. Not copyable; use on one thread.
#ifndef KORVEL_APPRUND_LENT_STRING_H_
#define KORVEL_APPRUND_LENT_STRING_H_

#include <string>

namespace korvel::apprund {

class lentString {
 public:
  lentString();
  ~lentString();
  lentString(const lentString&) = delete;
  lentString& operator=(const lentString&) = delete;

  std::string& operator*() { return s_; }
  std::string* operator->() { return &s_; }
  const std::string& operator*() const { return s_; }
  const std::string* operator->() const { return &s_; }

 private:
  std::string s_;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_LENT_STRING_H_
