// A stand-in for the netCDF library, loaded by the reader in place of the real one: it forwards
// every call to the real library and records what the reader did (open mode, opens, closes), and
// it can be told to fail chosen entry points, with a chosen status. Built a second time without
// nc_inq_ndims to play a library that lacks an entry point.
#include <dlfcn.h>

#include <set>
#include <string>

namespace {

// Status every failing entry point returns until shim_fail_status sets another; shim_reset brings
// this value back.
constexpr int kFailure = -36;  // NC_EINVAL

// Failures and counters share one struct so that shim_reset can clear every field at once by
// assigning a fresh State.
struct State {
    // Names of entry points to fail; nc_inq_varid also matches "nc_inq_varid:" followed by a
    // variable name, which fails that one variable only.
    std::set<std::string> failing;
    int status = kFailure;  // what a failing entry point returns
    // Stays -1 until nc_open is called after a reset.
    int last_open_mode = -1;
    int opens = 0;
    int closes = 0;
};
// A function-local static, so the state is built on first use and one instance is shared by every
// entry point for the life of the process.
State& state() {
    static State s;
    return s;
}

// The library is opened once, on the first forwarded call; RTLD_LOCAL keeps its symbols out of the
// global scope, so other code still binds to this file's exports.
void* real_library() {
    static void* handle = dlopen("libnetcdf.so.19", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// Looks the symbol up again on each call and casts it to the signature the caller names, so that
// signature must match the real function.
template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(real_library(), name));
}

bool failing(const char* name) { return state().failing.count(name) != 0; }

}  // namespace

extern "C" {

// State lasts for the whole process, so a test calls this to drop failures and counts left over
// from earlier tests.
__attribute__((visibility("default"))) void shim_reset() { state() = State{}; }
// The set holds each name once, so failing the same name twice is the same as failing it once.
__attribute__((visibility("default"))) void shim_fail(const char* name) { state().failing.insert(name); }
__attribute__((visibility("default"))) void shim_fail_status(int status) { state().status = status; }
__attribute__((visibility("default"))) int shim_last_open_mode() { return state().last_open_mode; }
__attribute__((visibility("default"))) int shim_opens() { return state().opens; }
__attribute__((visibility("default"))) int shim_closes() { return state().closes; }

__attribute__((visibility("default"))) int nc_open(const char* path, int mode, int* ncidp) {
    // Recorded before the failure check, so a test can read the mode the reader asked for even
    // when the open is made to fail.
    state().last_open_mode = mode;
    if (failing("nc_open")) return state().status;
    const int status = real<int (*)(const char*, int, int*)>("nc_open")(path, mode, ncidp);
    // Only opens the real library accepted are counted, so a failed open adds nothing.
    if (status == 0) ++state().opens;
    return status;
}

__attribute__((visibility("default"))) int nc_close(int ncid) {
    // Counted before forwarding and whatever the real close returns, so closes can exceed opens if
    // the reader closes an id that never opened.
    ++state().closes;
    return real<int (*)(int)>("nc_close")(ncid);
}

#ifndef SHIM_WITHOUT_INQ_NDIMS
__attribute__((visibility("default"))) int nc_inq_ndims(int ncid, int* ndimsp) {
    if (failing("nc_inq_ndims")) return state().status;
    return real<int (*)(int, int*)>("nc_inq_ndims")(ncid, ndimsp);
}
#endif

__attribute__((visibility("default"))) int nc_inq_varid(int ncid, const char* name, int* varidp) {
    // Example: after shim_fail("nc_inq_varid:time"), looking up time returns the failure status
    // while every other name still reaches the real library.
    if (failing("nc_inq_varid") || failing((std::string("nc_inq_varid:") + name).c_str())) return state().status;
    return real<int (*)(int, const char*, int*)>("nc_inq_varid")(ncid, name, varidp);
}

__attribute__((visibility("default"))) int nc_inq_varndims(int ncid, int varid, int* ndimsp) {
    if (failing("nc_inq_varndims")) return state().status;
    return real<int (*)(int, int, int*)>("nc_inq_varndims")(ncid, varid, ndimsp);
}

__attribute__((visibility("default"))) int nc_inq_vartype(int ncid, int varid, int* typep) {
    if (failing("nc_inq_vartype")) return state().status;
    return real<int (*)(int, int, int*)>("nc_inq_vartype")(ncid, varid, typep);
}

__attribute__((visibility("default"))) int nc_inq_vardimid(int ncid, int varid, int* dimidsp) {
    if (failing("nc_inq_vardimid")) return state().status;
    return real<int (*)(int, int, int*)>("nc_inq_vardimid")(ncid, varid, dimidsp);
}

__attribute__((visibility("default"))) int nc_inq_dim(int ncid, int dimid, char* name, unsigned long* lenp) {
    if (failing("nc_inq_dim")) return state().status;
    return real<int (*)(int, int, char*, unsigned long*)>("nc_inq_dim")(ncid, dimid, name, lenp);
}

// Each read variant has its own failure name, so a test can fail double reads while float and int
// reads still succeed.
__attribute__((visibility("default"))) int nc_get_vara_double(int ncid, int varid, const unsigned long* s,
                                                              const unsigned long* c, double* ip) {
    if (failing("nc_get_vara_double")) return state().status;
    return real<int (*)(int, int, const unsigned long*, const unsigned long*, double*)>("nc_get_vara_double")(
        ncid, varid, s, c, ip);
}

__attribute__((visibility("default"))) int nc_get_vara_float(int ncid, int varid, const unsigned long* s,
                                                             const unsigned long* c, float* ip) {
    if (failing("nc_get_vara_float")) return state().status;
    return real<int (*)(int, int, const unsigned long*, const unsigned long*, float*)>("nc_get_vara_float")(
        ncid, varid, s, c, ip);
}

__attribute__((visibility("default"))) int nc_get_vara_int(int ncid, int varid, const unsigned long* s,
                                                           const unsigned long* c, int* ip) {
    if (failing("nc_get_vara_int")) return state().status;
    return real<int (*)(int, int, const unsigned long*, const unsigned long*, int*)>("nc_get_vara_int")(
        ncid, varid, s, c, ip);
}

// Length and text are separate entry points, so a test can fail the text read after the length
// query has succeeded.
__attribute__((visibility("default"))) int nc_inq_attlen(int ncid, int varid, const char* name, unsigned long* lenp) {
    if (failing("nc_inq_attlen")) return state().status;
    return real<int (*)(int, int, const char*, unsigned long*)>("nc_inq_attlen")(ncid, varid, name, lenp);
}

__attribute__((visibility("default"))) int nc_get_att_text(int ncid, int varid, const char* name, char* att) {
    if (failing("nc_get_att_text")) return state().status;
    return real<int (*)(int, int, const char*, char*)>("nc_get_att_text")(ncid, varid, name, att);
}

}  // extern "C"
