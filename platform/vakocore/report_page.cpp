// The memory a detached launch shares with its intermediate process.
#include "report_page.h"

#include <sys/mman.h>

namespace vakocore {
namespace {

// posix_spawn's frames need a few KiB; a sanitizer's far more. Reserved,
// not committed: only the pages touched cost anything.
constexpr std::size_t kBytes = std::size_t{256} << 10;

}  // namespace

ReportPage::ReportPage(bool shared) noexcept
    : base_(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                 (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                 -1, 0)) {
  if (base_ == MAP_FAILED) {
    base_ = nullptr;
    return;
  }
  *Slot() = kNoReport;
}

ReportPage::~ReportPage() {
  if (base_ != nullptr) {
    munmap(base_, kBytes);
  }
}

void* ReportPage::StackTop() const { return static_cast<char*>(base_) + kBytes; }

}  // namespace vakocore
