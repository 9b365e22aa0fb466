// The tests' binding: the host function table, and for a console-OS entry that the table does not
// hold yet a trap that fails the test if the C code ever calls it.
#pragma once

#include <string>
#include <vector>

namespace kelo_test {

void* test_lookup(const char* name);
// The 60 names of the kit's import list, in list order.
std::vector<std::string> kit_import_names();
// Names given to test_lookup so far.
int lookup_calls();

}  // namespace kelo_test
