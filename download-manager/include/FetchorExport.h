#pragma once

// Marks what the MvFetchor shared library exports. The library is built with
// hidden visibility; only what carries MVFETCHOR_API is part of its interface.
#if defined(__GNUC__)
#define MVFETCHOR_API __attribute__((visibility("default")))
#else
#define MVFETCHOR_API
#endif
