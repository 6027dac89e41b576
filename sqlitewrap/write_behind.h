// A file layer for SQLite that writes a main database file on a thread of its own.
//
// Filling a large database, the thread that inserts spends about a fifth of its time in the
// kernel copying finished pages into the file. With this layer it hands each page to a writer
// thread and goes on inserting; the file gets the same writes at the same offsets in the same
// order, so its bytes are those SQLite alone would write. A read first waits for the handed pages
// it overlaps, and any other call on the file (its size, a sync, a lock) until every handed page
// is written, so SQLite never sees the file behind its back. A failed write is kept until a call
// that can return an error returns it (not the sector size or device characteristics, which
// SQLite asks for at every commit); a lock, unlock or reserved-lock call does its work first.
#pragma once

#include <cstddef>

namespace korvane::sqlite {

// The name to open a database with (sqlite3_open_v2's last argument, or CppSQLite3DB::open's
// second) so that it is written this way; the layer is registered on first use. Journals and
// other files pass straight through. Null where it cannot be registered: open with SQLite's own.
// Pages handed over and not yet written take at most kMaxBehindBytes.
const char* write_behind_vfs();
inline constexpr std::size_t kMaxBehindBytes = std::size_t{16} << 20;

}  // namespace korvane::sqlite
