#pragma once
// Rows of a picture split among OpenCV's threads (one thread when cv::setNumThreads(1)): the
// picture filters and the cropper's scaling use it. Thread: the caller waits until every stripe
// has run; stripes run on OpenCV's worker threads, unordered among themselves.

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessora {

// cv::parallel_for_ over rows 0..rows. Debian's OpenCV hands the stripes to libtbb's threads,
// whose hand-over the thread sanitizer cannot see (libtbb is not instrumented), so the build with
// it is told what libtbb guarantees: the caller's writes come before every stripe and every
// stripe before the return, while stripes stay unordered among themselves.
template <class Stripe>
class Stripes final : public cv::ParallelLoopBody {
public:
    explicit Stripes(Stripe& stripe) : m_stripe(stripe) {}

    void operator()(const cv::Range& range) const override {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&m_handedOut);
#endif
        m_stripe(range);
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&m_handedBack);
#endif
    }

    void run(int rows) {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&m_handedOut);
#endif
        cv::parallel_for_(cv::Range(0, rows), *this);
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&m_handedBack);
#endif
    }

private:
    Stripe& m_stripe;
    // only their addresses matter: the sanitizer's synchronisation points
    mutable char m_handedOut = 0;
    mutable char m_handedBack = 0;
};

// stripe(range) on parts of rows 0..rows, each row in exactly one part.
template <class Stripe>
void parallelRows(int rows, Stripe&& stripe) {
    Stripes<Stripe> stripes(stripe);
    stripes.run(rows);
}

}  // namespace tessora
