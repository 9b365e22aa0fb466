/* The game module's shim: what makes kelogame self-contained.
 *
 * The module links no C run time and imports nothing from any other image. Every function the
 * game's C code takes from the host is a thunk here that jumps through an import slot; the host
 * fills the slots by name right after loading (kelo_dll_bind), before any other module code runs.
 * The shim also answers the host's two checks (kelo_dll_abi, kelo_dll_range), defines the console
 * library's data and keeps the module's copy of the host's one-region address map (kelo_vmap).
 *
 * It is compiled without any system include folder: nothing here may include a header other than
 * the import list beside it. */

#ifndef KELO_DLL_ABI
#error "build with -DKELO_DLL_ABI=\"...\" (the exe's expected ABI string)"
#endif

typedef __SIZE_TYPE__ size_t;
#define NULL ((void*)0)

#if defined(_WIN32)
#define KELO_EXPORT __declspec(dllexport)
#define KELO_LOCAL
#else
#define KELO_EXPORT __attribute__((visibility("default")))
#define KELO_LOCAL __attribute__((visibility("hidden")))
#endif

/* One import slot per list entry, null until bound. */
#define X(name) KELO_LOCAL void* kelo_imp_##name = NULL;
#define C(name) X(name)
#include "kelo_dll_imports.h"
#undef X
#undef C

/* One thunk per list entry: a function symbol `name` whose only instruction is an indirect jump
 * through its slot. A tail jump builds no frame, so an unwind that starts in the host passes from
 * the host function straight to the C caller. */
#if defined(__ELF__) && defined(__x86_64__)
#define KELO_THUNK(name)                                                                          \
  __asm__(".text\n"                                                                               \
          ".p2align 4\n"                                                                          \
          ".globl " #name "\n"                                                                    \
          ".hidden " #name "\n"                                                                   \
          ".type " #name ", @function\n" #name ":\n"                                              \
          "  jmp *kelo_imp_" #name "(%rip)\n"                                                     \
          ".size " #name ", . - " #name "\n");
#elif defined(__ELF__) && defined(__aarch64__)
#define KELO_THUNK(name)                                                                          \
  __asm__(".text\n"                                                                               \
          ".p2align 4\n"                                                                          \
          ".globl " #name "\n"                                                                    \
          ".hidden " #name "\n"                                                                   \
          ".type " #name ", %function\n" #name ":\n"                                              \
          "  adrp x16, kelo_imp_" #name "\n"                                                      \
          "  ldr x16, [x16, :lo12:kelo_imp_" #name "]\n"                                          \
          "  br x16\n"                                                                            \
          ".size " #name ", . - " #name "\n");
#elif defined(_WIN32) && defined(__x86_64__)
#define KELO_THUNK(name)                                                                          \
  __asm__(".text\n"                                                                               \
          ".p2align 4\n"                                                                          \
          ".globl " #name "\n"                                                                    \
          ".def " #name "; .scl 2; .type 32; .endef\n" #name ":\n"                                \
          "  jmp *kelo_imp_" #name "(%rip)\n");
#else
#error "kelo_dll_shim.c: no thunk form for this target"
#endif

#define X(name) KELO_THUNK(name)
#define C(name) KELO_THUNK(name)
#include "kelo_dll_imports.h"
#undef X
#undef C

/* The list's names and slots, in list order. */
KELO_LOCAL const char* const kelo_import_names[] = {
#define X(name) #name,
#define C(name) X(name)
#include "kelo_dll_imports.h"
#undef X
#undef C
};

KELO_LOCAL void** const kelo_import_slots[] = {
#define X(name) &kelo_imp_##name,
#define C(name) X(name)
#include "kelo_dll_imports.h"
#undef X
#undef C
};

#define KELO_IMPORT_COUNT (sizeof(kelo_import_slots) / sizeof(kelo_import_slots[0]))

/* Fills the slots in list order with lookup(name). Stops at the first name the host does not know
 * and returns its 1-based position (the slots before it are filled); 0 when every name is bound. */
KELO_EXPORT int kelo_dll_bind(void* (*lookup)(const char* name)) {
  for (size_t i = 0; i < KELO_IMPORT_COUNT; i++) {
    void* fn = lookup(kelo_import_names[i]);
    if (fn == NULL) return (int)(i + 1);
    *kelo_import_slots[i] = fn;
  }
  return 0;
}

/* The ABI string the module was built for; the host refuses a module whose string is not its own. */
KELO_EXPORT const char* kelo_dll_abi(void) { return KELO_DLL_ABI; }

/* The module's mapped image [start, end). */
#if defined(_WIN32)
extern const char __ImageBase[];
KELO_EXPORT void kelo_dll_range(const void** start, const void** end) {
  const unsigned char* base = (const unsigned char*)__ImageBase;
  const unsigned char* pe = base + *(const unsigned int*)(base + 0x3C);
  *start = base;
  *end = base + *(const unsigned int*)(pe + 80);
}
#else
extern const char __executable_start[] KELO_LOCAL;
extern const char _end[] KELO_LOCAL;
KELO_EXPORT void kelo_dll_range(const void** start, const void** end) {
  *start = __executable_start;
  *end = _end;
}
#endif

/* The console library's data. Nothing in the host reads it. */
int osTvType = 1; /* NTSC */
unsigned int osMemSize = 0x800000;
_Alignas(8) unsigned char osViModeTable[56 * 0x60];
long long rspbootTextStart[1];
long long rspbootTextEnd[1];
long long gspFast3DTextStart[1];
long long gspFast3DDataStart[1];
long long gspF3DEX_fifoTextStart[1];
long long gspF3DEX_fifoDataStart[1];
long long aspMainTextStart[1];
long long aspMainDataStart[1];

/* The module's copy of the host's one-region address map; the identity over all 32-bit addresses
 * until the host writes it (after binding, and when it registers its regions). */
struct kelo_vmap_t {
  __UINTPTR_TYPE__ host;
  unsigned long long size;
  unsigned int vbase;
  unsigned int pad;
};
KELO_EXPORT struct kelo_vmap_t kelo_vmap = {0, 0x100000000ull, 0, 0};

#if defined(_WIN32)
/* The MSVC ABI's run-time symbols that compiled code refers to. */
int _fltused = 0x9875;
unsigned long long __security_cookie = 0x00002B992DDFA232ull;
void __security_check_cookie(unsigned long long cookie) {
  if (cookie != __security_cookie) __fastfail(2);
}
#endif
