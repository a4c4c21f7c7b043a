#pragma once
// Which picture kernels the benchmarks run. TESSORA_FILTER_KERNELS=plain, avx2 or avx512 runs
// those filter kernels instead of the best for this processor, so that one machine compares
// them; the kernels line closes the output.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CameraFraming/FrameCropper.h"
#include "NorvKamera/camera/ImageFilters.h"

namespace tessora::bench {

inline void chooseFilterKernels() {
    const char* wanted = std::getenv("TESSORA_FILTER_KERNELS");
    if (!wanted || !*wanted)
        return;
    for (const FilterKernels kernels :
         {FilterKernels::plain, FilterKernels::avx2, FilterKernels::avx512}) {
        const char* names[] = {"plain", "avx2", "avx512"};
        if (std::strcmp(wanted, names[static_cast<int>(kernels)]) != 0)
            continue;
        if (!useFilterKernels(kernels))
            std::fprintf(stderr, "TESSORA_FILTER_KERNELS=%s: not on this processor\n", wanted);
        return;
    }
    std::fprintf(stderr, "TESSORA_FILTER_KERNELS=%s: plain, avx2 or avx512\n", wanted);
}

inline void printKernels() {
    std::printf("Kernel: Bildfilter %s, NV12-Wandlung und Skalierung %s\n",
                filterKernelsName(filterKernels()), FrameCropper::scalingKernels());
}

}  // namespace tessora::bench
