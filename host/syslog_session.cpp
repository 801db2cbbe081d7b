// Opening and closing the host's system log.
#include "syslog_session.h"

#include <syslog.h>

#include <utility>

namespace vakohost {

SyslogSession::SyslogSession(std::string ident) : ident_(std::move(ident)) {
  openlog(ident_.c_str(), LOG_PID | LOG_PERROR, LOG_USER);
}

SyslogSession::~SyslogSession() { closelog(); }

}  // namespace vakohost
