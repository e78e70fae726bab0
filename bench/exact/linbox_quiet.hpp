// LinBox reports through its commentator; the benchmarks keep it quiet.
#pragma once

#include <linbox/linbox-config.h>
#include <linbox/util/commentator.h>

#include <sstream>

namespace exact_bench {

inline void linbox_quiet() {
#ifndef DISABLE_COMMENTATOR
    static std::ostringstream sink;
    LinBox::commentator().setMaxDetailLevel(-1);
    LinBox::commentator().setMaxDepth(-1);
    LinBox::commentator().setReportStream(sink);
#endif
}

}  // namespace exact_bench
