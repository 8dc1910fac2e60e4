// A shared object that is no module: it exports none of the module functions.
extern "C" __attribute__((visibility("default"))) int NotAModule() { return 1; }
