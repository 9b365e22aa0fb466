/* The C run time the host provides. */
#ifndef STRING_H
#define STRING_H

#include <ultratypes.h>

void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
size_t strlen(const char* s);

#endif
