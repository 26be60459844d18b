// A module for the tests of checked module loading.
extern "C" __attribute__((visibility("default"))) int lm_module_probe() { return 42; }
