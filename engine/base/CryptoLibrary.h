#pragma once
// The digest and TLS library, initialised once before any other use and without its clean-up at
// process exit: HTTP workers of executors that live until exit (or that finish after theirs was
// destroyed on them) may still hold its locks while the process exits, and the clean-up would
// free those locks under them. Every entry point of this code base that reaches the library
// first calls InitCryptoLibrary. Thread-safe.

namespace avbase::util {

void InitCryptoLibrary();

}  // namespace avbase::util
