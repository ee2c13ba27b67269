/* A stand-in resource library with the lookup entry of the real one. */
__attribute__((visibility("default"))) const char *kvResourceLookup(int kind, int id) {
    return kind == 1 && id == 2812 ? "stand-in error %d1" : 0;
}
