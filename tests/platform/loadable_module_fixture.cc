// A shared library for the loading tests: one exported function with a known answer.
extern "C" __attribute__((visibility("default"))) int platform_fixture_answer() {
  return 42;
}
