// A tiny library that the module tests load by name.
extern "C" {

__attribute__((visibility("default"))) int TestModuleAnswer() { return 42; }

__attribute__((visibility("default"))) int testModuleCounter = 7;
}
