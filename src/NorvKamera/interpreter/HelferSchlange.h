#pragma once
// The line queue of one helper process: encoded lines waiting for the writer thread, and the
// bound of a subordinate process, which drops the oldest droppable lines first so that a slow
// comparison engine cannot pile up partial results. Lines that may not be dropped stay.
// Thread: the caller holds the queue's lock. Nothing fails.

#include <cstddef>
#include <deque>
#include <string>

namespace tessora {

struct HelferZeile {
    std::string zeile;  // with its line feed
    bool verwerfbar = false;
};

// From the oldest to the newest, removes droppable lines until at most `grenze` remain.
inline void begrenzeSchlange(std::deque<HelferZeile>& schlange, std::size_t grenze) {
    for (auto it = schlange.begin(); it != schlange.end() && schlange.size() > grenze;) {
        if (it->verwerfbar) it = schlange.erase(it);
        else ++it;
    }
}

}  // namespace tessora
