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

// `request` as the record line the spool holds: one compact JSON object
// and its line end. jsoncpp writes the members in this (sorted) order:
//   "app"          string       the sending application's id (-c)
//   "argv"         array        every argument after argv[0], as given
//   "bubble"       bool         show a pop-up on the desktop (-b; default false)
//   "email"        bool         also send by e-mail (-e; default false)
//   "link_close"   string|null  "</a>", or null without link markup
//   "link_open"    string|null  the opening "<a ...>" tag, or null
//   "message_key"  string       "section:key" of the message text
//   "pid"          int          the sender's process id
//   "time"         int          seconds since the epoch at delivery
//   "title_key"    string       "section:key" of the title
//   "to"           string       "@group" or a user name
// Text outside ASCII is written as \u escapes (bytes that are not UTF-8 as
// \ufffd), so every line is plain ASCII and the line break ends a record.
std::string RecordLine(const Request& request);

// Appends `line` to the spool, notifications.jsonl in the state directory
// ($VAKO_STATE_DIR, "/var/lib/vako" when unset or empty), as one whole line,
// durably. The directory and the spool follow the state directory's rule
// (support/state_dir.h: ours, nobody else may write to them, one link, no
// symbolic link); a missing spool is created with mode 0644. Writers take
// turns under an exclusive flock of notifications.lock beside it (mode 0600,
// so no other user can hold it up; waited for at most the stand-ins'
// bound), append one whole line per write loop, then fsync. A reader sees
// whole lines, but for a last line still being written: one without its
// line end is not a record yet. A line left unterminated by a sender that
// died mid-write is ended before the next record, so one torn record never
// swallows another. Throws DeliveryError, or std::runtime_error("spool
// busy: ...") when the lock stays taken past the bound.
void Deliver(std::string line);

}  // namespace notifier
