// Placeholder until the co-installer has sources.
extern "C" int prtsetup_placeholder() { return 0; }
