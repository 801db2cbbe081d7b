// PLACEHOLDER: replaced by the real launcher.
#include "vakocore/vlibc_exec.h"
extern "C" int VLIBCExecl(const char*, int, ...) { return 0; }
extern "C" int VLIBCExecv(const char*, int, const char* const*) { return 0; }
