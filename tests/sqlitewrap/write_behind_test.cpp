// The write-behind file layer against SQLite's own: the same file, byte for byte, and the same
// failure when a write fails.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sqlitewrap/cppsqlite3.h"
#include "sqlitewrap/write_behind.h"
#include "tests/support/temp_dir.h"

namespace {

// SQLite's own file layer, except that the k-th write to a main database file since
// fail_write_once(k) fails with SQLITE_IOERR_WRITE, once, and that syncs do nothing (no power cut
// reaches a test's files, and the disk's flushes would make the table of faults take minutes).
// It is registered as the default layer before anything asks for the write-behind one, which
// wraps the default of that moment: so it lies beneath that layer too.
namespace faulty {

std::atomic<int> writes{0}, fail_at{0};
sqlite3_vfs* own = nullptr;
sqlite3_vfs layer;

struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool main_db;
};
constexpr std::size_t kRealAt =
    (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

template <auto Method, class... Args>
int pass(sqlite3_file* file, Args... args) {
    sqlite3_file* real = reinterpret_cast<File*>(file)->real;
    return (real->pMethods->*Method)(real, args...);
}
int write(sqlite3_file* file, const void* data, int bytes, sqlite3_int64 offset) {
    if (reinterpret_cast<File*>(file)->main_db && ++writes == fail_at) return SQLITE_IOERR_WRITE;
    return pass<&sqlite3_io_methods::xWrite>(file, data, bytes, offset);
}
int sync(sqlite3_file*, int) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {
    1,
    pass<&sqlite3_io_methods::xClose>,
    pass<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
    write,
    pass<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
    sync,
    pass<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    pass<&sqlite3_io_methods::xLock, int>,
    pass<&sqlite3_io_methods::xUnlock, int>,
    pass<&sqlite3_io_methods::xCheckReservedLock, int*>,
    pass<&sqlite3_io_methods::xFileControl, int, void*>,
    pass<&sqlite3_io_methods::xSectorSize>,
    pass<&sqlite3_io_methods::xDeviceCharacteristics>,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* ours = reinterpret_cast<File*>(file);
    ours->base.pMethods = nullptr;
    ours->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
    ours->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = own->xOpen(own, name, ours->real, flags, out_flags);
    if (ours->real->pMethods) ours->base.pMethods = &kMethods;
    return rc;
}

// The other calls are SQLite's own layer's, which do not depend on the layer they are called for.
bool register_as_default() {
    own = sqlite3_vfs_find(nullptr);
    if (own == nullptr) return false;
    layer = *own;
    layer.pNext = nullptr;
    layer.zName = "korvane-test-faulty";
    layer.szOsFile = static_cast<int>(kRealAt) + own->szOsFile;
    layer.xOpen = open;
    return sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
}
const bool kRegistered = register_as_default();

void fail_write_once(int k) {
    writes = 0;
    fail_at = k;
}

}  // namespace faulty

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Fills a table with seeded rows of scattered keys (so index pages are let go of and read back
// under a small cache) and blobs of many sizes, some past a page; returns the SQLite error code,
// 0 when all went well.
int fill(const std::string& path, const char* vfs, int rows, int cache_pages) {
    try {
        CppSQLite3DB db;
        db.open(path.c_str(), vfs);
        db.execDML(("pragma page_size=4096; pragma cache_size=" + std::to_string(cache_pages) + ";").c_str());
        db.execDML("begin; create table t(k int, v double, s blob);"
                   "create index t_k on t(k); create index t_v on t(v);");
        CppSQLite3Statement insert = db.compileStatement("insert into t values(?, ?, ?);");
        std::mt19937 random(7);
        std::vector<unsigned char> blob;
        for (int r = 0; r < rows; ++r) {
            blob.assign(random() % 6000, static_cast<unsigned char>(r));
            insert.bind(1, static_cast<int>(random() % 100000));
            insert.bind(2, static_cast<double>(random()) / 3.0);
            insert.bind(3, blob.data(), static_cast<int>(blob.size()));
            insert.execDML();
        }
        insert.finalize();
        db.execDML("commit;");
        // Read back through the same layer: every page as written.
        if (db.execScalar("select count(*) from t;") != rows) return -1;
        CppSQLite3Query check = db.execQuery("pragma integrity_check;");
        if (std::string(check.getStringField(0)) != "ok") return -2;
        check.finalize();
        db.close();
        return 0;
    } catch (const CppSQLite3Exception& e) {
        return e.errorCode();
    }
}

TEST(WriteBehind, WritesTheFileSQLiteWouldAndFailsAsItWould) {
    ASSERT_NE(korvane::sqlite::write_behind_vfs(), nullptr);
    struct Case {
        const char* name;
        int rows;
        int cache_pages;
        rlim_t size_limit;  // 0: none
    } const cases[] = {
        {"no rows", 0, 2000, 0},
        {"one row", 1, 2000, 0},
        {"cache holds everything", 3000, 20000, 0},
        // Several megabytes through a cache of 20 pages: thousands of pages let go of and read back,
        // many while still waiting to be written.
        {"small cache", 3000, 20, 0},
        {"write fails part way", 3000, 20, 2 << 20},
        {"write fails at commit", 300, 20000, 256 << 10},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        korvane::test::TempDir dir;
        const std::string plain = dir.file("plain.db"), behind = dir.file("behind.db");
        std::optional<korvane::test::FileSizeLimit> limit;
        if (row.size_limit) limit.emplace(row.size_limit);
        const int plain_rc = fill(plain, nullptr, row.rows, row.cache_pages);
        const int behind_rc = fill(behind, korvane::sqlite::write_behind_vfs(), row.rows, row.cache_pages);
        limit.reset();
        EXPECT_EQ(behind_rc, plain_rc);
        if (row.size_limit) {
            EXPECT_NE(plain_rc, 0);
        } else {
            EXPECT_EQ(plain_rc, 0);
            EXPECT_TRUE(file_bytes(plain) == file_bytes(behind));
        }
    }
}

// Three transactions on 1 KiB pages through a cache of 10, so pages are written out and read
// back within a transaction and each commit finds pages still to write; a failed one is rolled
// back and the next goes on. Then the file is opened again through SQLite's own layer, which
// rolls back what a failed transaction left. Each transaction's error code (0: committed), the
// integrity check and the file's bytes.
struct Outcome {
    std::vector<int> codes;
    std::string check, bytes;
};

Outcome run_transactions(const std::string& path, const char* vfs) {
    static const char* const kTransactions[] = {
        "begin; create table t(k int, v text); create index t_k on t(k);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 80)"
        " insert into t select i * 7919 % 1000, printf('%.*c', 50 + i * 37 % 400, char(65 + i % 26)) from n;"
        "commit;",
        "begin; update t set v = v || 'x' where k % 3 = 0; create index t_v on t(v); commit;",
        "begin; delete from t where k % 2 = 0;"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 40)"
        " insert into t select i * 31 % 700, printf('%.*c', 50 + i * 53 % 400, char(97 + i % 26)) from n;"
        "commit;",
    };
    Outcome out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    sqlite3_exec(db, "pragma page_size=1024; pragma cache_size=10;", nullptr, nullptr, nullptr);
    for (const char* transaction : kTransactions) {
        const int rc = sqlite3_exec(db, transaction, nullptr, nullptr, nullptr);
        out.codes.push_back(rc == SQLITE_OK ? 0 : sqlite3_extended_errcode(db));
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, faulty::own->zName);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "pragma integrity_check;", -1, &check, nullptr);
    if (sqlite3_step(check) == SQLITE_ROW) out.check = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    sqlite3_close(db);
    out.bytes = file_bytes(path);
    return out;
}

// A write that fails is reported to SQLite, at the latest by the commit's sync, even when the
// writer thread meets it long after SQLite handed the page over: SQLite then rolls the
// transaction back as it does when its own layer fails that write.
TEST(WriteBehind, EveryFailedWriteFailsItsTransactionAsOnSQLitesOwnLayer) {
    ASSERT_TRUE(faulty::kRegistered);
    ASSERT_NE(korvane::sqlite::write_behind_vfs(), nullptr);
    korvane::test::TempDir dir;
    faulty::fail_write_once(0);
    const Outcome unfaulted = run_transactions(dir.file("unfaulted.db"), faulty::layer.zName);
    const int writes = faulty::writes;
    ASSERT_EQ(unfaulted.codes, std::vector<int>(3, 0));
    ASSERT_GT(writes, 100);
    for (int k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        const std::string plain = dir.file("plain" + std::to_string(k) + ".db"),
                          behind = dir.file("behind" + std::to_string(k) + ".db");
        faulty::fail_write_once(k);
        const Outcome expected = run_transactions(plain, faulty::layer.zName);
        faulty::fail_write_once(k);
        const Outcome got = run_transactions(behind, korvane::sqlite::write_behind_vfs());
        ASSERT_NE(expected.codes, unfaulted.codes);
        EXPECT_EQ(got.codes, expected.codes);
        EXPECT_EQ(got.check, "ok");
        EXPECT_TRUE(got.bytes == expected.bytes);
        std::filesystem::remove(plain);
        std::filesystem::remove(behind);
    }
}

// A lock call after a failed write does its work, then reports the failure: SQLite takes an unlock
// as done whatever it returns, and one left undone would keep every other connection out.
TEST(WriteBehind, LockCallsAfterAFailedWriteDoTheirWorkThenReportIt) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(korvane::sqlite::write_behind_vfs());
    ASSERT_NE(vfs, nullptr);
    korvane::test::TempDir dir;
    const std::string path = dir.file("locks.db");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, faulty::own->zName),
              SQLITE_OK);
    const auto other_can_write = [&] {
        if (sqlite3_exec(other, "begin immediate;", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        sqlite3_exec(other, "rollback;", nullptr, nullptr, nullptr);
        return true;
    };
    struct Case {
        const char* name;
        int held;
        int (*call)(sqlite3_file*, int*);
        int reserved;  // what the call says of the reserved lock; -1: not asked
        bool other_can_write;
    } const cases[] = {
        {"lock", SQLITE_LOCK_SHARED, [](sqlite3_file* f, int*) { return f->pMethods->xLock(f, SQLITE_LOCK_RESERVED); },
         -1, false},
        {"unlock", SQLITE_LOCK_RESERVED,
         [](sqlite3_file* f, int*) { return f->pMethods->xUnlock(f, SQLITE_LOCK_NONE); }, -1, true},
        {"reserved lock", SQLITE_LOCK_RESERVED,
         [](sqlite3_file* f, int* reserved) { return f->pMethods->xCheckReservedLock(f, reserved); }, 1, false},
    };
    sqlite3_filename name = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::max_align_t> room(static_cast<std::size_t>(vfs->szOsFile) / sizeof(std::max_align_t) + 1);
        auto* file = reinterpret_cast<sqlite3_file*>(room.data());
        int flags = 0;
        ASSERT_EQ(vfs->xOpen(vfs, name, file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &flags),
                  SQLITE_OK);
        for (int level = SQLITE_LOCK_SHARED; level <= row.held; ++level) file->pMethods->xLock(file, level);
        faulty::fail_write_once(1);
        const char page[1024] = {};
        EXPECT_EQ(file->pMethods->xWrite(file, page, sizeof page, 0), SQLITE_OK);  // handed over
        int reserved = -1;
        EXPECT_EQ(row.call(file, &reserved), SQLITE_IOERR_WRITE);
        EXPECT_EQ(reserved, row.reserved);
        EXPECT_EQ(other_can_write(), row.other_can_write);
        EXPECT_EQ(file->pMethods->xUnlock(file, SQLITE_LOCK_NONE), SQLITE_OK);  // reported once
        file->pMethods->xClose(file);
    }
    sqlite3_free_filename(name);
    sqlite3_close(other);
}

}  // namespace
