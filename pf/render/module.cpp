// The plug-in's module entry points grow here.
extern "C" __attribute__((visibility("default"))) int prtrender_placeholder() { return 0; }
