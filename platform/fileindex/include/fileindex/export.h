// Export macro of the stand-in file-index library "libfileindex.so".
#pragma once

#if defined(FILEINDEX_BUILDING)
#define FILEINDEX_API __attribute__((visibility("default")))
#else
#define FILEINDEX_API
#endif
