// vakotrovik::Error: the product's exception, a numeric code and a reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/export.h"

namespace vakotrovik {

// Exported as a whole class so that its type information and virtual table
// leave the library: an Error thrown inside the plug-in is caught by type in
// the service.
//
// The base class holds the composed text "VakoTrovik error, code=<code>" plus
// ", reason=[<reason>]" when the reason is not empty; reach it through
// std::runtime_error::what. Error::what returns the reason alone.
class VAKOTROVIK_EXPORT Error : public std::runtime_error {
 public:
  enum ErrorCode : std::int32_t {
    // Unusable JSON input: not an object, or a required member is missing or
    // of the wrong type.
    INVALID_PARAMETER = 120,
  };

  explicit Error(ErrorCode errorCode);
  Error(ErrorCode errorCode, const std::string& reasonText);
  // The destructor is declared because it is the key function (out of line,
  // the one home of the virtual table and type information); a declared
  // destructor would suppress the moves, so copies and moves are spelled out.
  Error(const Error&) = default;
  Error(Error&&) = default;
  Error& operator=(const Error&) = default;
  Error& operator=(Error&&) = default;
  ~Error() override;

  // The reason, never null; empty when none was given. Valid while *this is.
  const char* what() const noexcept override;

  ErrorCode GetCode() const noexcept { return code; }
  const std::string& GetReason() const noexcept { return reason; }

 private:
  ErrorCode code;
  std::string reason;
};

}  // namespace vakotrovik
