/* Lets a test read the shim's import table: the slots and the names in list order. */
extern void** const kelo_import_slots[] __attribute__((visibility("hidden")));
extern const char* const kelo_import_names[] __attribute__((visibility("hidden")));

void* kelo_probe_slot(int i) { return *kelo_import_slots[i]; }
const char* kelo_probe_name(int i) { return kelo_import_names[i]; }
