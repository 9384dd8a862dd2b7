// The library's resource module. A text log is made only in a process that
// has loaded it (the caller loads it with the library, as its texts' home);
// it holds the name and version of the texts it carries.
extern "C" __attribute__((visibility("default"))) const char* MvFetchorRes_name() { return "MvFetchorRes 1.2"; }
