/* Entry points for the library-mapper tests. */
__attribute__((visibility("default"))) int kvAdd(int a, int b) { return a + b; }
__attribute__((visibility("default"))) int kvTimes(int a, int b) { return a * b; }
__attribute__((visibility("default"))) const char *kvName(void) { return "kvplattest"; }
