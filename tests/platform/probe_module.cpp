// A tiny run-time module for the library loader tests.
extern "C" int KvProbeAnswer() {
    return 42;
}
