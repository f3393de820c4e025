/* A library in an engine's place that lacks the engine's factory. */
extern "C" __attribute__((visibility("default"))) int SymbreadNotAnEngine() { return 1; }
