// The composed text of vakotrovik::Error and the class's key function.
#include "common/error.h"

#include "common/throw_error.h"

namespace vakotrovik {
namespace {

constexpr char kReasonOpen[] = ", reason=[";

std::string ComposeText(Error::ErrorCode code, const std::string& reason) {
  std::string text = "VakoTrovik error, code=";
  text += std::to_string(static_cast<std::int32_t>(code));
  if (!reason.empty()) {
    // One allocation for the whole text: the opening, the reason, ']'.
    text.reserve(text.size() + (sizeof kReasonOpen - 1) + reason.size() + 1);
    text += kReasonOpen;
    text += reason;
    text += ']';
  }
  return text;
}

}  // namespace

Error::Error(ErrorCode errorCode)
    : std::runtime_error(ComposeText(errorCode, std::string())), code(errorCode) {}

Error::Error(ErrorCode errorCode, const std::string& reasonText)
    : std::runtime_error(ComposeText(errorCode, reasonText)), code(errorCode), reason(reasonText) {}

// Out of line: the key function, so the virtual table and type information
// have their one home in this library.
Error::~Error() = default;

const char* Error::what() const noexcept { return reason.c_str(); }

void local::ThrowError(Error::ErrorCode code, const std::string& reason) {
  throw Error(code, reason);
}

}  // namespace vakotrovik
