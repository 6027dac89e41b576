// Formatting a long list on worker threads while the calling thread writes what they made, in the
// list's order. The aligned writers use it: the alignment's process is alone at the end of a run,
// with the other cores idle, and turning a million rows into text takes most of its time.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace korvane {

// Worker threads for format_ahead: one fewer than the cores this process may run on (the calling
// thread writes), at most seven; none when it may run on one core only (a launcher binds each
// process to a core of its own for small jobs), where workers would only take turns with the
// writing thread.
inline unsigned format_ahead_workers() {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::min(cores > 1 ? cores - 1 : 0u, 7u);
}

// Calls format(c, piece) for every piece number c in 0..pieces-1 on the worker threads and
// write(c, piece) on the calling thread in order of c, each piece's write after its format. At most
// a few pieces per worker wait formatted at once, so the memory used stays that of a few pieces,
// whatever the length of the list. An exception from format or write (std::bad_alloc, a full
// disk) stops the workers and is rethrown here, the first one only. With one piece or none, or no
// worker, everything runs on the calling thread.
template <class Piece, class Format, class Write>
void format_ahead(std::size_t pieces, unsigned workers, Format format, Write write) {
    if (pieces <= 1 || workers == 0) {
        Piece piece;
        for (std::size_t c = 0; c < pieces; ++c) {
            format(c, piece);
            write(c, piece);
        }
        return;
    }
    const std::size_t slots = 3 * static_cast<std::size_t>(workers);
    struct Slot {
        Piece piece;
        bool ready = false;
    };
    std::vector<Slot> ring(slots);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;     // the next piece a worker takes
    std::size_t written = 0;  // pieces written so far; slot c % slots is free once c < written + slots
    bool stop = false;
    std::exception_ptr failure;

    auto work = [&] {
        for (;;) {
            std::size_t c = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= pieces || next < written + slots; });
                if (stop || next >= pieces) return;
                c = next++;
            }
            Slot& slot = ring[c % slots];
            try {
                format(c, slot.piece);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
            std::lock_guard lock(mutex);
            slot.ready = true;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    // Stops and joins the workers however this function is left.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        ~Joiner() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } joiner{threads, mutex, changed, stop};
    try {
        threads.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
    } catch (...) {
        // Threads that could not be started: those that were do the work.
        if (threads.empty()) {
            Piece piece;
            for (std::size_t c = 0; c < pieces; ++c) {
                format(c, piece);
                write(c, piece);
            }
            return;
        }
    }

    for (std::size_t c = 0; c < pieces; ++c) {
        Slot& slot = ring[c % slots];
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slot.ready || failure; });
            if (failure) std::rethrow_exception(failure);
        }
        write(c, slot.piece);
        std::lock_guard lock(mutex);
        slot.ready = false;
        ++written;
        changed.notify_all();
    }
}

}  // namespace korvane
