/* A stand-in driver module: its resource library is kvplatmodR.so in the same folder. */
__attribute__((visibility("default"))) int kvModuleMarker(void) { return 27; }
