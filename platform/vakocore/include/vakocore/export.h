// Export macro of the stand-in core library "libvakocore.so.6".
#pragma once

#if defined(VAKOCORE_BUILDING)
#define VAKOCORE_API __attribute__((visibility("default")))
#else
#define VAKOCORE_API
#endif
