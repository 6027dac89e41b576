/*
 * Loads the netCDF library at run time and wraps each C entry point the reader needs. Candidate
 * file lists go through process_library, which caches the first usable handle per list under the
 * shared recursive lock. NetCDF methods look up their symbol by name on each call and go through
 * call_entry, which takes the same lock, records NC_ENOMEM in out_of_memory and turns the status
 * into 1 or 0. require_netcdf_library runs the same lookup up front and reports every rejected
 * candidate.
 */
#include "engine/io/netcdf_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "engine/records/error.h"
#include "engine/records/text_util.h"
#include "engine/records/variant.h"

std::recursive_mutex& korvane::netcdf_library_mutex() {
    // A function-local static is built on first use, so the lock exists before any static state
    // that locks it, whatever the order of static initialisation.
    static std::recursive_mutex m;
    return m;
}

namespace {

constexpr const char* kSystemLibrary = "libnetcdf.so.19";

// Every entry point necdf_read calls: a library lacking one would fail every sample.
constexpr const char* kEntryPoints[] = {"nc_open",         "nc_close",          "nc_inq_ndims",
                                        "nc_inq_varid",    "nc_inq_varndims",   "nc_inq_vartype",
                                        "nc_inq_vardimid", "nc_inq_dim",        "nc_get_vara_double",
                                        "nc_get_vara_float", "nc_get_vara_int", "nc_inq_attlen",
                                        "nc_get_att_text"};

std::string load_failure(const std::string& file) {
    const char* error = dlerror();
    std::string text = error ? error : "unknown error";
    // dlerror often starts with the file name, which the message already gives. For example,
    // "x.so: cannot open shared object file" for file "x.so" becomes "x.so did not load (cannot
    // open shared object file)".
    if (text.rfind(file + ": ", 0) == 0) text.erase(0, file.size() + 2);
    return file + " did not load (" + text + ")";
}

// The first candidate that loads and has every entry point; failures says why each one before it
// was passed over.
void* open_first_usable(const std::vector<std::string>& files, std::vector<std::string>& failures) {
    for (const std::string& file : files) {
        // RTLD_NOW resolves every symbol at load, so a library with unmet dependencies fails here
        // rather than partway through a read. RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failures.push_back(load_failure(file));
            continue;
        }
        // Checks entry points in kEntryPoints order, and missing names the first one absent.
        const auto missing = std::find_if(std::begin(kEntryPoints), std::end(kEntryPoints),
                                          [handle](const char* name) { return dlsym(handle, name) == nullptr; });
        if (missing == std::end(kEntryPoints)) return handle;
        dlclose(handle);
        failures.push_back(file + " lacks entry point " + *missing);
    }
    return nullptr;
}

// The library each list of candidates found. Loaded once and never closed: once a thread has
// called into it, the library's per-thread clean-up runs when that thread ends.
void* process_library(const std::vector<std::string>& files, std::vector<std::string>& failures) {
    const std::lock_guard lock(korvane::netcdf_library_mutex());
    // Keyed by the whole candidate list, so different lists can hold different handles. A list
    // that found nothing is not stored and is tried again on the next call, which refills
    // failures.
    static std::map<std::vector<std::string>, void*> loaded;
    const auto it = loaded.find(files);
    if (it != loaded.end()) return it->second;
    void* handle = open_first_usable(files, failures);
    if (handle) loaded.emplace(files, handle);
    return handle;
}

std::string program_folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Empty when /proc/self/exe cannot be read, for example when /proc is not mounted.
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

std::vector<std::string> netcdf_library_candidates() {
    std::vector<std::string> files;
    const std::string folder = program_folder();
    // For a program at /opt/a/bin/tool, the folder is /opt/a/bin and the first two candidates are
    // the variant's library file joined onto /opt/a/bin/.. and onto /opt/a/bin.
    if (!folder.empty()) {  // without it only the system library is safe to try
        files.push_back(korvane::path_join(folder, std::string("../") + korvane::variant::netcdf_library_file()));
        files.push_back(korvane::path_join(folder, korvane::variant::netcdf_library_file()));
    }
    // The soname comes last, so it is resolved by the dynamic loader's search path only when
    // neither file beside the program is usable.
    files.emplace_back(kSystemLibrary);
    return files;
}

NetCDF::NetCDF() : NetCDF(netcdf_library_candidates()) {}

NetCDF::NetCDF(const std::vector<std::string>& library_files) {
    std::vector<std::string> failures;
    library_handle = process_library(library_files, failures);
    // The per-file reasons are dropped here. Only require_netcdf_library reports them.
    if (!library_handle) throw std::string(korvane::variant::netcdf_missing_library());
    global_id = -1;
}

// Returns nullptr for a symbol the library lacks, which call_entry turns into a result of 0
// without calling anything.
void* NetCDF::entry_point(const char* name) const { return library_handle ? dlsym(library_handle, name) : nullptr; }

namespace {
constexpr int kNcEnomem = -61;  // NC_ENOMEM

// Calls an entry point found by NetCDF::entry_point: 1 when it exists and returns netCDF status 0.
template <typename Fn, typename... Args>
int call_entry(void* entry, bool& out_of_memory, Args... args) {
    if (!entry) return 0;
    // Recursive, so a read that already holds the lock for the whole sample can take it again
    // here.
    const std::lock_guard lock(korvane::netcdf_library_mutex());
    const int status = reinterpret_cast<Fn>(entry)(args...);
    // Sticky: nothing in these methods clears it. A single NC_ENOMEM from any call marks the whole
    // object.
    if (status == kNcEnomem) out_of_memory = true;
    // Any nonzero netCDF status, error code or not, becomes 0, so callers only learn whether the
    // call succeeded.
    return status == 0 ? 1 : 0;
}
}  // namespace

int NetCDF::nc_open(const char* path, int mode, int& ncidp) {
    return call_entry<int (*)(const char*, int, int*)>(entry_point("nc_open"), out_of_memory, path, mode, &ncidp);
}

int NetCDF::nc_close(int ncid) { return call_entry<int (*)(int)>(entry_point("nc_close"), out_of_memory, ncid); }

int NetCDF::nc_inq_ndims(int ncid, int& ndimsp) {
    return call_entry<int (*)(int, int*)>(entry_point("nc_inq_ndims"), out_of_memory, ncid, &ndimsp);
}

int NetCDF::nc_inq_varid(int ncid, const char* name, int& varidp) {
    return call_entry<int (*)(int, const char*, int*)>(entry_point("nc_inq_varid"), out_of_memory, ncid, name, &varidp);
}

int NetCDF::nc_inq_varndims(int ncid, int varid, int& ndimsp) {
    return call_entry<int (*)(int, int, int*)>(entry_point("nc_inq_varndims"), out_of_memory, ncid, varid, &ndimsp);
}

int NetCDF::nc_inq_vardimid(int ncid, int varid, int ndims, std::vector<int>& dimidsp) {
    // A negative ndims gives an empty vector rather than a huge allocation from the conversion to
    // size_t.
    dimidsp.assign(static_cast<std::size_t>(std::max(ndims, 0)), 0);
    return call_entry<int (*)(int, int, int*)>(entry_point("nc_inq_vardimid"), out_of_memory, ncid, varid,
                                               dimidsp.data());
}

int NetCDF::nc_inq_dim(int ncid, int dimid, char* name, std::size_t& lenp) {
    return call_entry<int (*)(int, int, char*, std::size_t*)>(entry_point("nc_inq_dim"), out_of_memory, ncid, dimid,
                                                              name, &lenp);
}

int NetCDF::nc_get_vara_double(int ncid, int varid, const std::size_t* startp, const std::size_t* countp,
                               std::vector<double>& ip) {
    // Resizing happens before the lock and the call, so a count too large for a vector throws
    // std::length_error without the library having run.
    ip.resize(countp[0]);
    return call_entry<int (*)(int, int, const std::size_t*, const std::size_t*, double*)>(
        entry_point("nc_get_vara_double"), out_of_memory, ncid, varid, startp, countp, ip.data());
}

int NetCDF::nc_get_vara_float(int ncid, int varid, const std::size_t* startp, const std::size_t* countp,
                              std::vector<float>& ip) {
    ip.resize(countp[0]);
    return call_entry<int (*)(int, int, const std::size_t*, const std::size_t*, float*)>(
        entry_point("nc_get_vara_float"), out_of_memory, ncid, varid, startp, countp, ip.data());
}

int NetCDF::nc_get_vara_int(int ncid, int varid, const std::size_t* startp, const std::size_t* countp,
                            std::vector<int>& ip) {
    ip.resize(countp[0]);
    return call_entry<int (*)(int, int, const std::size_t*, const std::size_t*, int*)>(
        entry_point("nc_get_vara_int"), out_of_memory, ncid, varid, startp, countp, ip.data());
}

int NetCDF::nc_inq_attlen(int ncid, int varid, const std::string& name, std::size_t& lenp) {
    return call_entry<int (*)(int, int, const char*, std::size_t*)>(entry_point("nc_inq_attlen"), out_of_memory, ncid,
                                                                    varid, name.c_str(), &lenp);
}

int NetCDF::nc_get_att_text(int ncid, int varid, const std::string& name, char* att) {
    return call_entry<int (*)(int, int, const char*, char*)>(entry_point("nc_get_att_text"), out_of_memory, ncid, varid,
                                                             name.c_str(), att);
}

int NetCDF::nc_inq_vartype(int ncid, int varid, int& xtypep) {
    return call_entry<int (*)(int, int, int*)>(entry_point("nc_inq_vartype"), out_of_memory, ncid, varid, &xtypep);
}

int NetCDF::nc_inq_varname(int ncid, int varid, char* name) {
    // nc_inq_varname is not in kEntryPoints, so a loaded library may lack it, and this method then
    // returns 0.
    return call_entry<int (*)(int, int, char*)>(entry_point("nc_inq_varname"), out_of_memory, ncid, varid, name);
}

void korvane::require_netcdf_library() { require_netcdf_library(netcdf_library_candidates()); }

void korvane::require_netcdf_library(const std::vector<std::string>& library_files) {
    std::vector<std::string> failures;
    // Loads or finds the cached handle, so a later NetCDF built from the same list reuses it.
    if (process_library(library_files, failures)) return;
    std::string message = "no usable netCDF library; tried ";
    // failures is empty only when library_files is empty, because each candidate passed over adds
    // one reason.
    if (failures.empty()) message += "no file";
    // For two rejected files this gives "no usable netCDF library; tried a did not load (…); b
    // lacks entry point nc_open".
    for (std::size_t i = 0; i < failures.size(); ++i) message += (i > 0 ? "; " : "") + failures[i];
    throw korvane::Error(message);
}
