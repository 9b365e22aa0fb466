// A library that a test module needs and that the system never finds.
int kelo_absent_library_marker;
