/*
 * Stands between the program and libpq: it defines libpq's functions under their own names and
 * forwards them to pointers found with dlopen and dlsym. One macro list drives both the pointer
 * members of Library and their lookup, so the two cannot drift apart. The first call to a wrapper
 * or to libpqLoadFailure runs load(), and the outcome, good or bad, is kept for the rest of the
 * process. Each wrapper checks loaded first and otherwise returns a fixed failure value or the
 * load error. To call a further libpq function, add it to the list and write its wrapper.
 */
#include "pgstore/libpq_on_demand.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every function of the library this program calls.
#define MIROVANE_LIBPQ_FUNCTIONS(X) \
  X(PQbackendPID)                   \
  X(PQclear)                        \
  X(PQcmdTuples)                    \
  X(PQconnectdb)                    \
  X(PQconnectdbParams)              \
  X(PQconninfoFree)                 \
  X(PQconninfoParse)                \
  X(PQconsumeInput)                 \
  X(PQenterPipelineMode)            \
  X(PQerrorMessage)                 \
  X(PQexec)                         \
  X(PQexecParams)                   \
  X(PQexitPipelineMode)             \
  X(PQfinish)                       \
  X(PQfreemem)                      \
  X(PQgetResult)                    \
  X(PQgetisnull)                    \
  X(PQgetlength)                    \
  X(PQgetvalue)                     \
  X(PQhost)                         \
  X(PQmakeEmptyPGresult)            \
  X(PQnotifies)                     \
  X(PQntuples)                      \
  X(PQpipelineSync)                 \
  X(PQresultErrorField)             \
  X(PQresultErrorMessage)           \
  X(PQresultStatus)                 \
  X(PQsendQueryParams)              \
  X(PQsetClientEncoding)            \
  X(PQsetNoticeProcessor)           \
  X(PQsocket)                       \
  X(PQstatus)

// The pointers may be called only when loaded is true; after a failed lookup some can be set and
// the rest null.
struct Library {
  bool loaded = false;
  std::string failure;  // when not loaded
// decltype takes just the type from libpq-fe.h, so a pointer's signature follows the header. The
// leading :: is needed because the member has the same name as the global function.
#define MIROVANE_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  MIROVANE_LIBPQ_FUNCTIONS(MIROVANE_LIBPQ_POINTER)
#undef MIROVANE_LIBPQ_POINTER
};

// The soname of the library's current interface, as its package installs it.
constexpr const char* kSoname = "libpq.so.5";

// The handle is not stored and nothing calls dlclose, so the resolved pointers stay valid as long
// as the process runs. RTLD_NOW makes an unresolved symbol fail here, where it can be reported,
// rather than in a later call.
Library load() {
  Library lib;
  // Local: the library's own calls to its functions stay inside it.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror's text belongs to the system and may be overwritten by later dl calls, so it is
    // copied into failure at once.
    const char* why = ::dlerror();
    lib.failure = why ? why : std::string(kSoname) + " could not be loaded";
    return lib;
  }
  bool complete = true;
#define MIROVANE_LIBPQ_RESOLVE(name)                                        \
  if (complete) {                                                           \
    lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    if (lib.name == nullptr) {                                              \
      complete = false;                                                     \
      lib.failure = std::string(kSoname) + " has no " #name;                \
    }                                                                       \
  }
  MIROVANE_LIBPQ_FUNCTIONS(MIROVANE_LIBPQ_RESOLVE)
#undef MIROVANE_LIBPQ_RESOLVE
  // A library that lacks one of them (an older one) is not used at all.
  lib.loaded = complete;
  return lib;
}

// Initialisation of a function's static runs once even when threads race for it. A failure is kept
// too: a library installed later is noticed only after a restart.
const Library& library() {
  static const Library lib = load();
  return lib;
}

// The cast only satisfies libpq's char* return types; callers must neither write to this text nor
// free it.
char* failureText() {
  return const_cast<char*>(library().failure.c_str());
}

}  // namespace

namespace mirovane::pgstore {

// The pointer leads into the static Library, so it stays usable without a copy and must not be
// freed.
const char* libpqLoadFailure() {
  return library().loaded ? nullptr : library().failure.c_str();
}

}  // namespace mirovane::pgstore

// The library's functions under their own names. Without the library, a connect gives null and
// the others answer as the library does for a null connection or result.
extern "C" {

int PQbackendPID(const PGconn* conn) {
  return library().loaded ? library().PQbackendPID(conn) : 0;
}

void PQclear(PGresult* res) {
  if (library().loaded)
    library().PQclear(res);
}

char* PQcmdTuples(PGresult* res) {
  return library().loaded ? library().PQcmdTuples(res) : const_cast<char*>("");
}

// libpq itself returns null here only when out of memory, so Connection::open asks
// libpqLoadFailure to tell the two cases apart.
PGconn* PQconnectdb(const char* conninfo) {
  return library().loaded ? library().PQconnectdb(conninfo) : nullptr;
}

PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values,
                          int expand_dbname) {
  return library().loaded ? library().PQconnectdbParams(keywords, values, expand_dbname) : nullptr;
}

void PQconninfoFree(PQconninfoOption* connOptions) {
  if (library().loaded)
    library().PQconninfoFree(connOptions);
}

// Null means failure in both branches; the caller frees the message with PQfreemem and a non-null
// list with PQconninfoFree.
PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
  if (library().loaded)
    return library().PQconninfoParse(conninfo, errmsg);
  // Freed by PQfreemem below, which frees with free() while the library is not loaded.
  if (errmsg != nullptr)
    *errmsg = ::strdup(library().failure.c_str());
  return nullptr;
}

int PQconsumeInput(PGconn* conn) {
  return library().loaded ? library().PQconsumeInput(conn) : 0;
}

int PQenterPipelineMode(PGconn* conn) {
  return library().loaded ? library().PQenterPipelineMode(conn) : 0;
}

// Without the library this is the load error, so code that reports connection errors shows the
// real cause.
char* PQerrorMessage(const PGconn* conn) {
  return library().loaded ? library().PQerrorMessage(conn) : failureText();
}

PGresult* PQexec(PGconn* conn, const char* query) {
  return library().loaded ? library().PQexec(conn, query) : nullptr;
}

PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat) {
  return library().loaded ? library().PQexecParams(conn, command, nParams, paramTypes, paramValues,
                                                   paramLengths, paramFormats, resultFormat)
                          : nullptr;
}

int PQexitPipelineMode(PGconn* conn) {
  return library().loaded ? library().PQexitPipelineMode(conn) : 0;
}

// Doing nothing is enough without the library, as no connection can have been made then.
void PQfinish(PGconn* conn) {
  if (library().loaded)
    library().PQfinish(conn);
}

// Memory must go back to the allocator it came from. The choice cannot change between allocation
// and release, because loaded is settled before the first wrapper returns.
void PQfreemem(void* ptr) {
  if (library().loaded)
    library().PQfreemem(ptr);
  else
    std::free(ptr);
}

// Null also means "no more results" to libpq's callers, so loops that drain results end at once.
PGresult* PQgetResult(PGconn* conn) {
  return library().loaded ? library().PQgetResult(conn) : nullptr;
}

int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return library().loaded ? library().PQgetisnull(res, tup_num, field_num) : 1;
}

int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return library().loaded ? library().PQgetlength(res, tup_num, field_num) : 0;
}

// An empty string rather than null lets Result::number hand the value straight to strtoll, which
// then yields 0.
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return library().loaded ? library().PQgetvalue(res, tup_num, field_num) : const_cast<char*>("");
}

char* PQhost(const PGconn* conn) {
  return library().loaded ? library().PQhost(conn) : nullptr;
}

PGresult* PQmakeEmptyPGresult(PGconn* conn, ExecStatusType status) {
  return library().loaded ? library().PQmakeEmptyPGresult(conn, status) : nullptr;
}

PGnotify* PQnotifies(PGconn* conn) {
  return library().loaded ? library().PQnotifies(conn) : nullptr;
}

// Zero rows keep loops over a result from running at all.
int PQntuples(const PGresult* res) {
  return library().loaded ? library().PQntuples(res) : 0;
}

int PQpipelineSync(PGconn* conn) {
  return library().loaded ? library().PQpipelineSync(conn) : 0;
}

char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return library().loaded ? library().PQresultErrorField(res, fieldcode) : nullptr;
}

char* PQresultErrorMessage(const PGresult* res) {
  return library().loaded ? library().PQresultErrorMessage(res) : failureText();
}

// A fatal status keeps a missing result from passing as success.
ExecStatusType PQresultStatus(const PGresult* res) {
  return library().loaded ? library().PQresultStatus(res) : PGRES_FATAL_ERROR;
}

int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths,
                      const int* paramFormats, int resultFormat) {
  return library().loaded
             ? library().PQsendQueryParams(conn, command, nParams, paramTypes, paramValues,
                                           paramLengths, paramFormats, resultFormat)
             : 0;
}

// Unlike the calls above that answer 1 for success and 0 for failure, this one answers 0 for
// success and -1 for failure.
int PQsetClientEncoding(PGconn* conn, const char* encoding) {
  return library().loaded ? library().PQsetClientEncoding(conn, encoding) : -1;
}

PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return library().loaded ? library().PQsetNoticeProcessor(conn, proc, arg) : nullptr;
}

int PQsocket(const PGconn* conn) {
  return library().loaded ? library().PQsocket(conn) : -1;
}

ConnStatusType PQstatus(const PGconn* conn) {
  return library().loaded ? library().PQstatus(conn) : CONNECTION_BAD;
}

}  // extern "C"
