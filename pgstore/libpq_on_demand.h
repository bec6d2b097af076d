// The client library for PostgreSQL servers, loaded when first used rather than when the
// program starts: most runs never reach a server, and mapping the library with the many it
// depends on would cost every start of the program several milliseconds.
//
// The library's functions this program calls are defined in libpq_on_demand.cpp under their
// own names; each loads the library on its first call (once per process, thread-safe) and then
// calls the library's own. When it cannot be loaded, a connection cannot be made (the connect
// functions return null) and every other function answers as the library does for a null
// connection or result.
#pragma once

namespace mirovane::pgstore {

// Why the library could not be loaded (UTF-8, the system's words), or nullptr once it is
// loaded. Loads it when not tried yet. Thread-safe.
const char* libpqLoadFailure();

}  // namespace mirovane::pgstore
