// The notification spool: where the notifier appends one record per request.
#pragma once

#include <stdexcept>
#include <string>

#include "command_line.h"

namespace notifier {

// A notification that could not be written; what() names file and cause.
class DeliveryError : public std::runtime_error {
 public:
  DeliveryError(const std::string& action, const std::string& path, int error);
  DeliveryError(const std::string& action, const std::string& path, const std::string& reason);
};

// `request` as the record line the spool holds (see vakokronotify.cpp).
std::string RecordLine(const Request& request);

// Appends `line` to the spool, notifications.jsonl in the state directory,
// as one whole line, durably, under the senders' lock notifications.lock.
// Throws DeliveryError, or std::runtime_error("spool busy: ...") when the
// lock stays taken past the stand-ins' bound.
void Deliver(std::string line);

}  // namespace notifier
