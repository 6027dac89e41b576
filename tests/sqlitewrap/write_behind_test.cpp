// The write-behind file layer against SQLite's own: the same file, byte for byte, and the same
// failure when a write fails.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
