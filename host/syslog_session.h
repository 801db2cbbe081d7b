// The host's system log connection, opened as the service opens it for the
// plug-ins it runs.
#pragma once

#include <string>

namespace vakohost {

// The opened syslog for the lifetime of the host (LOG_PID | LOG_PERROR on
// LOG_USER); openlog keeps the ident pointer, so the string lives here.
class SyslogSession {
 public:
  explicit SyslogSession(std::string ident);
  ~SyslogSession();
  SyslogSession(const SyslogSession&) = delete;
  SyslogSession& operator=(const SyslogSession&) = delete;

 private:
  std::string ident_;
};

}  // namespace vakohost
