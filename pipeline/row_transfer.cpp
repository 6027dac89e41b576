#include "pipeline/row_transfer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <climits>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeindex>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <boost/mpi/environment.hpp>
#include <boost/mpi/exception.hpp>

#include "engine/records/step_hook.h"
#include "pipeline/row_serialization.h"

namespace korvane {
namespace {

using Row = Chromatogram_Peak_Group_Compound_Align;

constexpr int kValueCount = 1;
constexpr unsigned char kItemVersion = 0;
constexpr unsigned char kClassVersion = 0;
constexpr unsigned char kTrackingNever = 0;
// A point's members where packing is plain copying: scan number, retention time, m/z, intensity.
constexpr std::size_t kPackedPoint = 4 + 3 * 8;
static_assert(sizeof(unsigned) == 4 && sizeof(double) == 8 && sizeof(Data_Point::scan_num) == 4);

// A row's hundreds of items cost one MPI_Pack or MPI_Unpack call each, most of the gather's time
// on process 0. Where packing is plain copying (one machine kind, as Open MPI packs for its own
// kind), copies give the same bytes: shown by packing one item of every datatype, at odd
// offsets, and finding their own bytes, with each packed size that of the type.
bool packs_as_plain_bytes(MPI_Comm comm) {
    struct Item {
        MPI_Datatype type;
        std::size_t size;
    };
    const Item items[] = {{MPI_INT, sizeof(int)},           {MPI_BYTE, 1}, {MPI_UNSIGNED_CHAR, 1},
                          {MPI_UNSIGNED, sizeof(unsigned)}, {MPI_CHAR, 1}, {MPI_DOUBLE, sizeof(double)},
                          {MPI_UNSIGNED, sizeof(unsigned)}, {MPI_DOUBLE, sizeof(double)}};
    const int sint = -123456789;
    const unsigned char byte = 0xA5, uchar = 0x5A;
    const unsigned uint = 0x89ABCDEFu;
    const char character = 'k';
    const double real = -1.0 / 3.0;
    const void* values[] = {&sint, &byte, &uchar, &uint, &character, &real, &uint, &real};
    std::vector<char> packed(256, 0), copied;
    int position = 0;
    for (std::size_t k = 0; k < std::size(items); ++k) {
        int packed_size = 0;
        check_mpi(MPI_Pack_size(1, items[k].type, comm, &packed_size), "MPI_Pack_size");
        if (static_cast<std::size_t>(packed_size) != items[k].size) return false;
        check_mpi(MPI_Pack(values[k], 1, items[k].type, packed.data(), static_cast<int>(packed.size()), &position,
                           comm),
                  "MPI_Pack");
        const char* bytes = static_cast<const char*>(values[k]);
        copied.insert(copied.end(), bytes, bytes + items[k].size);
    }
    return static_cast<std::size_t>(position) == copied.size() &&
           std::memcmp(packed.data(), copied.data(), copied.size()) == 0;
}

// Packed size of one item of each datatype the layout uses; constant for a communicator.
struct PackedUnits {
    int byte = 0, uchar = 0, character = 0, uint = 0, sint = 0, real = 0;
    // MPI_Pack lays these items down as their own bytes: copying them gives the same buffer.
    bool plain = false;

    PackedUnits(MPI_Comm comm, Packing packing) {
        check_mpi(MPI_Pack_size(1, MPI_BYTE, comm, &byte), "MPI_Pack_size");
        check_mpi(MPI_Pack_size(1, MPI_UNSIGNED_CHAR, comm, &uchar), "MPI_Pack_size");
        check_mpi(MPI_Pack_size(1, MPI_CHAR, comm, &character), "MPI_Pack_size");
        check_mpi(MPI_Pack_size(1, MPI_UNSIGNED, comm, &uint), "MPI_Pack_size");
        check_mpi(MPI_Pack_size(1, MPI_INT, comm, &sint), "MPI_Pack_size");
        check_mpi(MPI_Pack_size(1, MPI_DOUBLE, comm, &real), "MPI_Pack_size");
        plain = packing == Packing::automatic && packs_as_plain_bytes(comm);
    }

    std::size_t of(MPI_Datatype type) const {
        if (type == MPI_BYTE) return byte;
        if (type == MPI_UNSIGNED_CHAR) return uchar;
        if (type == MPI_CHAR) return character;
        if (type == MPI_UNSIGNED) return uint;
        if (type == MPI_INT) return sint;
        return real;
    }
};

// Counts bytes without packing, in 64 bits, so an oversized list is caught before any MPI call.
class SizeSink {
public:
    explicit SizeSink(const PackedUnits& units) : units_(units) {}
    void write(const void*, std::size_t count, MPI_Datatype type) { total_ += count * units_.of(type); }
    std::size_t total() const { return total_; }

private:
    const PackedUnits& units_;
    std::size_t total_ = 0;
};

class PackSink {
public:
    PackSink(MPI_Comm comm, std::vector<char>& buffer, const PackedUnits& units)
        : comm_(comm), buffer_(buffer), units_(units) {}
    void write(const void* data, std::size_t count, MPI_Datatype type) {
        if (units_.plain) {
            // The buffer was sized by the same walk, so the bytes fit.
            const std::size_t bytes = count * units_.of(type);
            if (bytes) std::memcpy(buffer_.data() + position_, data, bytes);
            position_ += static_cast<int>(bytes);
            return;
        }
        check_mpi(MPI_Pack(data, static_cast<int>(count), type, buffer_.data(),
                           static_cast<int>(buffer_.size()), &position_, comm_),
                  "MPI_Pack");
    }
    int position() const { return position_; }

private:
    MPI_Comm comm_;
    std::vector<char>& buffer_;
    const PackedUnits& units_;
    int position_ = 0;
};

class UnpackSource {
public:
    UnpackSource(MPI_Comm comm, const char* data, std::size_t size, const PackedUnits& units)
        : comm_(comm), data_(data), size_(size), units_(units) {}

    void read(void* data, std::size_t count, MPI_Datatype type) {
        const std::size_t unit = units_.of(type);
        if (count > remaining() / unit)
            throw TransferError("packed rows end early: " + std::to_string(count * unit) +
                                " bytes needed at offset " + std::to_string(position_) + " of " +
                                std::to_string(size_));
        if (count == 0) return;
        if (units_.plain) {
            std::memcpy(data, data_ + position_, count * unit);
            position_ += static_cast<int>(count * unit);
        } else {
            check_mpi(MPI_Unpack(data_, static_cast<int>(size_), &position_, data, static_cast<int>(count), type,
                                 comm_),
                      "MPI_Unpack");
        }
        note_progress();
    }
    bool plain() const { return units_.plain; }
    // The next bytes, read in place; only where packing is plain copying.
    const char* take(std::size_t bytes) {
        if (bytes > remaining())
            throw TransferError("packed rows end early: " + std::to_string(bytes) + " bytes needed at offset " +
                                std::to_string(position_) + " of " + std::to_string(size_));
        const char* at = data_ + position_;
        position_ += static_cast<int>(bytes);
        return at;
    }
    // Tells the consumer how far the buffer has been read, now and then; after take, once the
    // bytes taken are read.
    void note_progress() {
        if (consumed_ && static_cast<std::size_t>(position_) >= next_report_) {
            consumed_(static_cast<std::size_t>(position_));
            next_report_ = static_cast<std::size_t>(position_) + kReportEvery;
        }
    }
    void report_to(const std::function<void(std::size_t)>& consumed) {
        consumed_ = consumed;
        next_report_ = kReportEvery;
    }
    std::size_t remaining() const { return size_ - static_cast<std::size_t>(position_); }
    int position() const { return position_; }

private:
    static constexpr std::size_t kReportEvery = std::size_t{16} << 20;
    MPI_Comm comm_;
    const char* data_;
    std::size_t size_;
    const PackedUnits& units_;
    int position_ = 0;
    std::function<void(std::size_t)> consumed_;
    std::size_t next_report_ = 0;
};

// Remembers which classes already had their preamble in this buffer. Asked once per point, so the
// four classes of the layout are looked up by a constant.
class PreambleLog {
public:
    template <class T>
    bool first() {
        constexpr std::size_t slot = slot_of<T>();
        if constexpr (slot < kSlots) {
            if (seen_[slot]) return false;
            seen_[slot] = true;
            return true;
        } else {
            const std::type_index type = typeid(T);
            if (std::find(others_.begin(), others_.end(), type) != others_.end()) return false;
            others_.push_back(type);
            return true;
        }
    }
    // Whether one of the four classes of the layout had its preamble, without noting it.
    template <class T>
    bool seen() const {
        static_assert(slot_of<T>() < kSlots);
        return seen_[slot_of<T>()];
    }
    void mark_all_seen() { all_seen_ = true; }
    bool all_seen() const { return all_seen_; }

private:
    static constexpr std::size_t kSlots = 4;
    template <class T>
    static constexpr std::size_t slot_of() {
        if constexpr (std::is_same_v<T, std::vector<Row>>) return 0;
        else if constexpr (std::is_same_v<T, Row>) return 1;
        else if constexpr (std::is_same_v<T, std::vector<Data_Point>>) return 2;
        else if constexpr (std::is_same_v<T, Data_Point>) return 3;
        else return kSlots;
    }
    bool seen_[kSlots] = {};
    std::vector<std::type_index> others_;
    bool all_seen_ = false;
};

template <class T>
concept ArchivedClass = std::is_class_v<T>;

// Writing side of the layout, walking the serialize member lists.
template <class Sink>
class RowWriter {
public:
    explicit RowWriter(Sink& sink) : sink_(sink) {}

    template <class T>
    RowWriter& operator&(T& value) {
        put(value);
        return *this;
    }

    void put(std::uint32_t& value) { sink_.write(&value, 1, MPI_UNSIGNED); }
    void put(double& value) { sink_.write(&value, 1, MPI_DOUBLE); }
    void put(std::string& text) {
        std::uint32_t length = checked_length(text.size());
        sink_.write(&length, 1, MPI_UNSIGNED);
        sink_.write(text.data(), length, MPI_CHAR);
    }
    template <class T>
    void put(std::vector<T>& items) {
        preamble<std::vector<T>>();
        std::uint32_t count = checked_length(items.size());
        unsigned char item_version = kItemVersion;
        sink_.write(&count, 1, MPI_UNSIGNED);
        sink_.write(&item_version, 1, MPI_UNSIGNED_CHAR);
        for (T& item : items) put(item);
    }
    template <ArchivedClass T>
    void put(T& object) {
        preamble<T>();
        boost::serialization::serialize(*this, object, 0u);
    }

    void skip_preambles() { log_.mark_all_seen(); }

private:
    template <class T>
    void preamble() {
        if (log_.all_seen() || !log_.template first<T>()) return;
        // The tracking flag goes out as one MPI_BYTE (Boost sends it as a one-byte contiguous type).
        unsigned char tracking = kTrackingNever, version = kClassVersion;
        sink_.write(&tracking, 1, MPI_BYTE);
        sink_.write(&version, 1, MPI_UNSIGNED_CHAR);
    }
    static std::uint32_t checked_length(std::size_t n) {
        if (n > UINT32_MAX) throw std::length_error("too many items for a 32-bit count: " + std::to_string(n));
        return static_cast<std::uint32_t>(n);
    }

    Sink& sink_;
    PreambleLog log_;
};

// Least packed size of one element without its preamble (empty vectors and strings): the bound
// that every received count is checked against.
template <class T>
std::size_t least_packed_size(const PackedUnits& units) {
    SizeSink sink(units);
    RowWriter<SizeSink> writer(sink);
    writer.skip_preambles();
    T empty{};
    writer.put(empty);
    return sink.total();
}

// Reading side: the mirror of RowWriter.
class RowReader {
public:
    RowReader(UnpackSource& source, const PackedUnits& units)
        : source_(source),
          least_point_(least_packed_size<Data_Point>(units)),
          least_row_(least_packed_size<Row>(units)) {}

    template <class T>
    RowReader& operator&(T& value) {
        get(value);
        return *this;
    }

    void get(std::uint32_t& value) { source_.read(&value, 1, MPI_UNSIGNED); }
    void get(double& value) { source_.read(&value, 1, MPI_DOUBLE); }
    void get(std::string& text) {
        std::uint32_t length = 0;
        source_.read(&length, 1, MPI_UNSIGNED);
        check_count(length, 1, "text");
        text.resize(length);
        source_.read(text.data(), length, MPI_CHAR);
    }
    template <class T>
    void get(std::vector<T>& items) {
        preamble<std::vector<T>>();
        std::uint32_t count = 0;
        unsigned char item_version = 0;
        source_.read(&count, 1, MPI_UNSIGNED);
        source_.read(&item_version, 1, MPI_UNSIGNED_CHAR);
        if (item_version != kItemVersion)
            throw TransferError("unknown item version " + std::to_string(item_version));
        check_count(count, least_size(static_cast<T*>(nullptr)), "items");
        // Exactly the room needed: resize alone may double the capacity of a long list.
        if (items.capacity() - items.size() < count) items.reserve(items.size() + count);
        if constexpr (std::is_same_v<T, Data_Point>) {
            // Points are most of the bytes: where packing is plain copying, the points after the
            // first one of the buffer (the one with the class preamble) are read in one pass,
            // straight into place rather than over zeros.
            if (source_.plain() && count > 0 && log_.template seen<Data_Point>()) {
                const char* at = source_.take(static_cast<std::size_t>(count) * kPackedPoint);
                for (std::uint32_t k = 0; k < count; ++k, at += kPackedPoint) {
                    Data_Point p;
                    std::memcpy(&p.scan_num, at, 4);
                    std::memcpy(&p.retention_time, at + 4, 8);
                    std::memcpy(&p.mz, at + 12, 8);
                    std::memcpy(&p.intensity, at + 20, 8);
                    items.push_back(p);
                }
                source_.note_progress();
                return;
            }
        }
        items.resize(items.size() + count);
        for (std::size_t k = items.size() - count; k < items.size(); ++k) get(items[k]);
    }
    template <ArchivedClass T>
    void get(T& object) {
        preamble<T>();
        boost::serialization::serialize(*this, object, 0u);
    }

private:
    template <class T>
    void preamble() {
        if (!log_.template first<T>()) return;
        unsigned char tracking = 0, version = 0;
        source_.read(&tracking, 1, MPI_BYTE);
        source_.read(&version, 1, MPI_UNSIGNED_CHAR);
        if (version != kClassVersion) throw TransferError("unknown class version " + std::to_string(version));
    }
    std::size_t least_size(Data_Point*) const { return least_point_; }
    std::size_t least_size(Row*) const { return least_row_; }
    void check_count(std::uint32_t count, std::size_t least, const char* what) const {
        if (count > source_.remaining() / least)
            throw TransferError("packed rows are damaged: " + std::to_string(count) + " " + what +
                                " announced at offset " + std::to_string(source_.position()) +
                                " with only " + std::to_string(source_.remaining()) + " bytes left");
    }

    UnpackSource& source_;
    PreambleLog log_;
    std::size_t least_point_, least_row_;
};

}  // namespace

void check_mpi(int code, const char* routine) {
    if (code != MPI_SUCCESS) throw boost::mpi::exception(routine, code);
}

int checked_message_size(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the aligned rows of this process need " + std::to_string(bytes) +
                                " bytes, more than the " + std::to_string(INT_MAX) +
                                " bytes one MPI message can carry");
    return static_cast<int>(bytes);
}

std::vector<char> pack_align_rows(const std::vector<Row>& rows, MPI_Comm comm, Packing packing) {
    const PackedUnits units(comm, packing);
    // The writer walks the same member lists as Boost's archives, which take objects by
    // non-const reference even when saving; nothing is modified.
    auto& list = const_cast<std::vector<Row>&>(rows);
    int value_count = kValueCount;

    SizeSink sizer(units);
    sizer.write(&value_count, 1, MPI_INT);
    RowWriter<SizeSink>(sizer).put(list);
    const int size = checked_message_size(sizer.total());

    std::vector<char> buffer(static_cast<std::size_t>(size));
    PackSink packer(comm, buffer, units);
    packer.write(&value_count, 1, MPI_INT);
    RowWriter<PackSink>(packer).put(list);
    buffer.resize(static_cast<std::size_t>(packer.position()));
    return buffer;
}

std::size_t packed_size_of_rows(const std::vector<Row>& rows, MPI_Comm comm) {
    const PackedUnits units(comm, Packing::item_by_item);
    int value_count = kValueCount;
    SizeSink sizer(units);
    sizer.write(&value_count, 1, MPI_INT);
    RowWriter<SizeSink>(sizer).put(const_cast<std::vector<Row>&>(rows));
    return sizer.total();
}

void unpack_align_rows(const char* data, std::size_t size, MPI_Comm comm, std::vector<Row>& rows, Packing packing,
                       const std::function<void(std::size_t)>& consumed) {
    const PackedUnits units(comm, packing);
    UnpackSource source(comm, data, size, units);
    if (consumed) source.report_to(consumed);
    int value_count = 0;
    source.read(&value_count, 1, MPI_INT);
    if (value_count > kValueCount) throw std::range_error("communicator::recv: message receive overflow");
    if (value_count < kValueCount)
        throw TransferError("packed rows are damaged: value count " + std::to_string(value_count));
    const std::size_t had = rows.size();
    try {
        RowReader(source, units).get(rows);
        if (source.remaining() != 0)
            throw TransferError("packed rows are damaged: " + std::to_string(source.remaining()) +
                                " bytes left over after the rows");
    } catch (...) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(had), rows.end());
        throw;
    }
}

void unpack_align_rows(const std::vector<char>& buffer, MPI_Comm comm, std::vector<Row>& rows, Packing packing) {
    unpack_align_rows(buffer.data(), buffer.size(), comm, rows, packing);
}

}  // namespace korvane

namespace {

// The buffer rank 0 receives each process's rows into, as large as the largest message. Its pages
// are given back as the rows are unpacked out of them: while the last process's rows are
// unpacked, every row of the run is in memory, and the buffer would add a process's worth of them.
class Receive_Buffer {
public:
    explicit Receive_Buffer(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
#ifdef __linux__
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
#else
        owned_ = std::make_unique_for_overwrite<char[]>(size_);
        data_ = owned_.get();
#endif
    }
    Receive_Buffer(const Receive_Buffer&) = delete;
    Receive_Buffer& operator=(const Receive_Buffer&) = delete;
    ~Receive_Buffer() {
#ifdef __linux__
        munmap(data_, size_);
#endif
    }

    char* data() { return data_; }

    // The first `consumed` bytes will not be read again: their whole pages go back to the system
    // (read again, they would be zeros, and the next receive writes them anew).
    void release_up_to(std::size_t consumed) {
#ifdef __linux__
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t end = consumed / page * page;
        if (end > released_) madvise(data_ + released_, end - released_, MADV_DONTNEED);
        released_ = std::max(released_, end);
#else
        static_cast<void>(consumed);
#endif
    }
    // Before the next message: its pages come back as it is received.
    void reuse() { released_ = 0; }

private:
    std::size_t size_;
    char* data_ = nullptr;
    std::size_t released_ = 0;
#ifndef __linux__
    std::unique_ptr<char[]> owned_;
#endif
};

// A message this process will not read (memory ran out before it could be) is still received, so
// that its sender is not left waiting for ever. Into a buffer of its size, once the caller has
// given back what it holds: a receive cut short by a smaller buffer is an error MPI reports, but
// Open MPI's single-copy transfer between processes of one machine copies the whole message all
// the same and brings the receiver down. Only when not even that buffer can be had is the message
// cut short.
void discard_message(MPI_Comm comm, int source, int tag, unsigned int bytes) {
    try {
        Receive_Buffer room(bytes);
        korvane::check_mpi(MPI_Recv(room.data(), static_cast<int>(bytes), MPI_PACKED, source, tag, comm,
                                    MPI_STATUS_IGNORE),
                           "MPI_Recv");
        return;
    } catch (const std::bad_alloc&) {
    }
    char none = 0;
    const int code = MPI_Recv(&none, 0, MPI_PACKED, source, tag, comm, MPI_STATUS_IGNORE);
    int error_class = MPI_SUCCESS;
    if (code != MPI_SUCCESS) MPI_Error_class(code, &error_class);
    if (code != MPI_SUCCESS && error_class != MPI_ERR_TRUNCATE) korvane::check_mpi(code, "MPI_Recv");
}

}  // namespace

void gather_align_lists(const boost::mpi::communicator& world, int rank, int size,
                        std::vector<Chromatogram_Peak_Group_Compound_Align>& list) {
    using korvane::check_mpi;
    const int tag = boost::mpi::environment::collectives_tag();
    MPI_Comm comm = world;

    if (rank != 0) {
        // The size goes first, so that rank 0 makes room for every row while this process packs.
        unsigned int bytes =
            static_cast<unsigned int>(korvane::checked_message_size(korvane::packed_size_of_rows(list, comm)));
        check_mpi(MPI_Send(&bytes, 1, MPI_UNSIGNED, 0, tag, comm), "MPI_Send");
        const std::vector<char> buffer = korvane::pack_align_rows(list, comm);
        if (buffer.size() != bytes)
            throw std::logic_error("aligned rows packed into " + std::to_string(buffer.size()) + " bytes, not the " +
                                   std::to_string(bytes) + " announced");
        check_mpi(MPI_Send(buffer.data(), static_cast<int>(bytes), MPI_PACKED, 0, tag, comm), "MPI_Send");
        return;
    }
    if (size <= 1) return;

    // Every sender's size message comes first in its stream, so all of them can be read before any
    // buffer: the list is then sized once for every row to come, and one receive buffer, as large as
    // the largest message, serves every process. Each process's rows are unpacked straight into the
    // list, behind the rows already there, so each row is held once; nothing is kept per process.
    std::vector<unsigned int> sizes(static_cast<std::size_t>(size), 0);
    std::size_t largest = 0, others = 0;
    for (int source = 1; source < size; ++source) {
        unsigned int& bytes = sizes[static_cast<std::size_t>(source)];
        check_mpi(MPI_Recv(&bytes, 1, MPI_UNSIGNED, source, tag, comm, MPI_STATUS_IGNORE), "MPI_Recv");
        if (bytes > static_cast<unsigned int>(INT_MAX))
            throw korvane::TransferError("aligned rows from process " + std::to_string(source) + ": announced " +
                                         std::to_string(bytes) + " bytes, more than one MPI message can carry");
        largest = std::max<std::size_t>(largest, bytes);
        others += bytes;
    }

    int unheard = 1;  // the first process whose rows message is not yet received
    try {
        // The other processes' rows weigh about what this one's do per packed byte; a little room
        // to spare spares moving the whole list when a process's rows run larger.
        if (!list.empty()) {
            const std::size_t own = korvane::packed_size_of_rows(list, comm);
            const double rows_per_byte = static_cast<double>(list.size()) / static_cast<double>(own);
            list.reserve(list.size() + static_cast<std::size_t>(1.05 * rows_per_byte * static_cast<double>(others)));
        }
        Receive_Buffer buffer(largest);
        const std::function<void(std::size_t)> release = [&](std::size_t consumed) { buffer.release_up_to(consumed); };
        for (int source = 1; source < size; ++source) {
            const unsigned int bytes = sizes[static_cast<std::size_t>(source)];
            const std::string from = "aligned rows from process " + std::to_string(source) + ": ";
            MPI_Status status;
            buffer.reuse();
            check_mpi(MPI_Recv(buffer.data(), static_cast<int>(bytes), MPI_PACKED, source, tag, comm, &status),
                      "MPI_Recv");
            unheard = source + 1;
            int received = 0;
            check_mpi(MPI_Get_count(&status, MPI_PACKED, &received), "MPI_Get_count");
            if (static_cast<unsigned int>(received) != bytes)
                throw korvane::TransferError(from + "received " + std::to_string(received) + " of " +
                                             std::to_string(bytes) + " bytes");
            korvane::detail::before_step(korvane::kGatheringStep);
            try {
                korvane::unpack_align_rows(buffer.data(), bytes, comm, list, korvane::Packing::automatic, release);
            } catch (const korvane::TransferError& e) {
                throw korvane::TransferError(from + e.what());
            }
        }
    } catch (const std::bad_alloc&) {
        // The processes not yet heard from wait in their sends; they are let go before the error
        // goes on, so that the run can end in order. The rows gathered so far are given up to make
        // room for their messages: the run cannot align without the rest anyway.
        std::vector<Chromatogram_Peak_Group_Compound_Align>().swap(list);
        for (int rest = unheard; rest < size; ++rest)
            discard_message(comm, rest, tag, sizes[static_cast<std::size_t>(rest)]);
        throw;
    }
}
