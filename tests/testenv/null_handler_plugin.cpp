// A plug-in whose Handler is an absolute symbol of value 0: the loader finds
// it, so dlsym returns null and sets no error, and the host must say so in
// its own words.
__asm__(".globl Handler\n.set Handler, 0\n");
