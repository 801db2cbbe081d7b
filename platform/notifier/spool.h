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

// The spool file: notifications.jsonl in the state directory.
std::string SpoolPath();

// `request` as the record line the spool holds (see vakokronotify.cpp).
std::string RecordLine(const Request& request);

// Appends `line` to the spool at `path` as one whole line, durably. Throws
// DeliveryError.
void Deliver(const std::string& path, std::string line);

}  // namespace notifier
