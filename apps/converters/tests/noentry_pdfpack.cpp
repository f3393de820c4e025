// Test stand-in for a libPdfpack that lacks its entry point.
extern "C" __attribute__((visibility("default"))) int NotTheEntry(void) { return 0; }
