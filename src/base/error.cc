/*
 * Builds immutable error nodes and searches the tree they form. MakeError allocates the one node
 * that later copies share, and Is walks it depth first through causes(). An ok error has no node,
 * so the accessors answer for it with empty statics or null.
 */
#include "base/error.h"

namespace korvel::base {

bool ErrorPayload::Matches(const Error&) const { return false; }

namespace {
const std::string kEmpty;
const std::vector<Error> kNoCauses;
}  // namespace

const std::string& Error::message() const { return ok() ? kEmpty : node_->message; }

const std::vector<Error>& Error::causes() const { return ok() ? kNoCauses : node_->causes; }

const ErrorPayload* Error::payload() const { return ok() ? nullptr : node_->payload.get(); }

Error MakeError(std::string message, std::vector<Error> causes,
                std::shared_ptr<const ErrorPayload> payload) {
  // Ok causes are dropped before the node becomes const, so each stored cause is a real error.
  std::erase_if(causes, [](const Error& e) { return e.ok(); });
  Error e;
  e.node_ = std::make_shared<const Error::Node>(
      Error::Node{std::move(message), std::move(causes), std::move(payload)});
  return e;
}

bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  if (err.ok() || target.ok()) return false;
  if (err.payload() != nullptr && err.payload()->Matches(target)) return true;
  for (const Error& c : err.causes())
    if (Is(c, target)) return true;
  return false;
}

}  // namespace korvel::base
