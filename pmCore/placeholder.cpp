// Placeholder until the library has sources.
extern "C" int prtstatus_placeholder() { return 0; }
