"""scipy.io.mmread and mmwrite timed the way vorn_market_bench times vorn and
Eigen: the median of REPS runs of each, and the growth of the peak resident
set over one run (the high-water mark reset first, through clear_refs).

    python3 market_scipy.py FILE REPS OUT

prints "read_ms write_ms read_mb write_mb nnz" on one line; OUT is written
over. The matrix is written as general, as the others write it."""
import statistics
import sys
import time

import scipy.io


def rss_kb(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def peak_growth_mb(run):
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return float("nan")
    before = rss_kb("VmRSS:")
    run()
    return (rss_kb("VmHWM:") - before) / 1024.0


def median_ms(run, reps):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main():
    path, reps, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    m = scipy.io.mmread(path).tocoo()
    read_mb = peak_growth_mb(lambda: scipy.io.mmread(path))
    write_mb = peak_growth_mb(lambda: scipy.io.mmwrite(out, m, symmetry="general"))
    read_ms = median_ms(lambda: scipy.io.mmread(path), reps)
    write_ms = median_ms(lambda: scipy.io.mmwrite(out, m, symmetry="general"), reps)
    print(f"{read_ms:.3f} {write_ms:.3f} {read_mb:.2f} {write_mb:.2f} {m.nnz}")


if __name__ == "__main__":
    main()
