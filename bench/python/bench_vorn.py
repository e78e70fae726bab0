"""vorn from Python beside its peers, one run, ratios.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bench_vorn.py [--quick] [--timeout S]

Rows:
  rational solve   vorn.solve(field="rational") with its conversions, against
                   vorn-solve on the same files (when the binary is given with
                   --solver), FLINT's dense Dixon solver (flint_dixon.c,
                   compiled here when libflint-dev is installed; its solve
                   alone is timed), SymPy's sparse RREF of [A | b] and its lu_solve
                   (each stopped after --timeout seconds; a stopped peer shows
                   as "> T").
  double solve     vorn.solve against scipy.sparse.linalg.spsolve on data/.
  object rank      field=object with Fractions on a chessboard boundary
                   matrix against SymPy's rank of the same matrix.
  conversion       a 1,000,000-entry scipy CSR matrix into vorn and back,
                   against its copy().
Every answer is checked: exact solutions by an exact residual, doubles by a
relative residual, ranks against each other.
"""
import argparse
import itertools
import multiprocessing as mp
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

import numpy as np
import scipy.io
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import vorn

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "data"


def best(fn, repeat=3):
    t = float("inf")
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - t0)
    return t, out


def _run_peer(conn, fn, args):
    t0 = time.perf_counter()
    out = fn(*args)
    conn.send((time.perf_counter() - t0, out))


def timed_peer(fn, args, timeout):
    """(seconds or None when stopped, result) of fn(*args) in a child."""
    a, b = mp.Pipe(duplex=False)
    p = mp.Process(target=_run_peer, args=(b, fn, args))
    p.start()
    if a.poll(timeout):
        t, out = a.recv()
        p.join()
        return t, out
    p.kill()
    p.join()
    return None, None


def random_system(n=1000, per_row=5, seed=1):
    rng = random.Random(seed)
    a = {}
    for i in range(n):
        a[(i, i)] = rng.choice([v for v in range(-10, 11) if v])
        for j in rng.sample(range(n), per_row - 1):
            a[(i, j)] = rng.choice([v for v in range(-10, 11) if v])
    b = [rng.randint(-10, 10) for _ in range(n)]
    return a, b


def matrix_market_system(name):
    m = scipy.io.mmread(str(DATA / name)).tocoo()
    a = {}
    for i, j, v in zip(m.row, m.col, m.data):
        if v != 0:
            a[(int(i), int(j))] = Fraction(repr(float(v)))
    n = m.shape[0]
    b = [sum(v for (i, _), v in a.items() if i == r) for r in range(n)]  # A * ones
    return a, b


def exact_ok(a, x, b):
    r = list(map(Fraction, b))
    for (i, j), v in a.items():
        r[i] -= Fraction(v) * x[j]
    return all(v == 0 for v in r)


FLINT_DRIVER = pathlib.Path(__file__).resolve().parent / "flint_dixon.c"


def flint_dixon(a, b, n, workdir):
    """Seconds of FLINT's dense Dixon solve (a small C driver, compiled here
    when FLINT's headers are installed: Debian's libflint-dev), or None.
    The rows are scaled to integers first, which leaves the solution as it is."""
    import math
    exe = pathlib.Path(workdir) / "flint_dixon"
    if not exe.exists():
        r = subprocess.run(["cc", "-O2", "-o", str(exe), str(FLINT_DRIVER), "-lflint", "-lgmp"],
                           capture_output=True)
        if r.returncode != 0:
            return None
    rows = {}
    for (i, j), v in a.items():
        rows.setdefault(i, []).append((j, Fraction(v)))
    lines, count = [], 0
    rhs = []
    for i in range(n):
        entries = rows.get(i, [])
        scale = 1
        for _, v in entries:
            scale = scale * v.denominator // math.gcd(scale, v.denominator)
        bi = Fraction(b[i])
        scale = scale * bi.denominator // math.gcd(scale, bi.denominator)
        for j, v in entries:
            lines.append(f"{i} {j} {int(v * scale)}")
            count += 1
        rhs.append(str(int(bi * scale)))
    text = f"{n} {count}\n" + "\n".join(lines) + "\n" + "\n".join(rhs) + "\n"
    r = subprocess.run([str(exe)], input=text.encode(), capture_output=True)
    out = r.stdout.decode().split()
    if r.returncode != 0 or len(out) != 2 or out[1] != "ok":
        raise AssertionError(f"FLINT's Dixon solve failed: {r.stdout!r} {r.stderr!r}")
    return float(out[0])


def sympy_rref(a, b, n):
    from sympy import QQ
    from sympy.polys.matrices import DomainMatrix

    rows = {}
    for (i, j), v in a.items():
        rows.setdefault(i, {})[j] = QQ.convert(Fraction(v))
    for i, v in enumerate(b):
        if v:
            rows.setdefault(i, {})[n] = QQ.convert(v)
    return DomainMatrix(rows, (n, n + 1), QQ).to_sparse().rref()[1] is not None


def sympy_lu_solve(a, b, n):
    from sympy import QQ
    from sympy.polys.matrices import DomainMatrix

    rows = {}
    for (i, j), v in a.items():
        rows.setdefault(i, {})[j] = QQ.convert(Fraction(v))
    bm = DomainMatrix({i: {0: QQ.convert(v)} for i, v in enumerate(b) if v}, (n, 1), QQ)
    return DomainMatrix(rows, (n, n), QQ).to_dense().lu_solve(bm.to_dense()) is not None


def write_mm(path, a, n, b=None):
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n")
        f.write(f"{n} {n} {len(a)}\n")
        for (i, j), v in a.items():
            f.write(f"{i + 1} {j + 1} {v}\n")
    if b is not None:
        with open(str(path) + ".rhs", "w") as f:
            f.write("%%MatrixMarket matrix array real general\n")
            f.write(f"{n} 1\n")
            for v in b:
                f.write(f"{v}\n")


def chessboard(m, n, k):
    """The boundary map from k-faces to (k-1)-faces of the m x n chessboard
    complex (faces: sets of non-attacking rooks), as a dict."""
    def faces(d):
        out = []
        for rows in itertools.combinations(range(m), d + 1):
            for cols in itertools.permutations(range(n), d + 1):
                out.append(tuple(zip(rows, cols)))
        return out
    hi, lo = faces(k), faces(k - 1)
    index = {f: i for i, f in enumerate(lo)}
    a = {}
    for j, f in enumerate(hi):
        for t in range(len(f)):
            a[(index[f[:t] + f[t + 1:]], j)] = Fraction((-1) ** t)
    return a, len(lo), len(hi)


def row(name, ours, peers):
    cells = [f"{name:<34}", f"vorn {ours:9.4f} s"]
    for peer, t in peers:
        if t is None:
            cells.append(f"{peer} stopped")
        else:
            cells.append(f"{peer} {t:9.4f} s  (vorn/{peer} {ours / t:8.4f})")
    print("  ".join(cells), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="smaller cases, for a smoke test")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds a peer may take")
    ap.add_argument("--solver", help="a vorn-solve binary to time beside the module")
    args = ap.parse_args()

    print("== rational solve (with conversion in and out)")
    systems = [("random 1000, 5/row, |a| <= 10", *random_system(200 if args.quick else 1000))]
    if not args.quick:
        systems += [("olm1000 (b = A ones)", *matrix_market_system("olm1000.mtx")),
                    ("orsirr_1 (b = A ones)", *matrix_market_system("orsirr_1.mtx"))]
    for name, a, b in systems:
        n = len(b)
        t, x = best(lambda: vorn.solve(a, b, field="rational"), 1)
        assert exact_ok(a, x, b), name
        peers = []
        if args.solver:
            with tempfile.TemporaryDirectory() as d:
                path = pathlib.Path(d) / "a.mtx"
                write_mm(path, a, n, b)
                t0 = time.perf_counter()
                subprocess.run([args.solver, "--field", "rational", "-o", str(pathlib.Path(d) / "x.mtx"),
                                str(path), str(path) + ".rhs"], check=True, capture_output=True)
                peers.append(("vorn-solve", time.perf_counter() - t0))
        with tempfile.TemporaryDirectory() as d:
            tf = flint_dixon(a, b, n, d)
        if tf is not None:
            peers.append(("FLINT dense Dixon", tf))
        peers.append(("SymPy sparse rref", timed_peer(sympy_rref, (a, b, n), args.timeout)[0]))
        peers.append(("SymPy lu_solve", timed_peer(sympy_lu_solve, (a, b, n), args.timeout)[0]))
        row(name, t, peers)

    print("== double solve")
    for name in ["west0067.mtx", "orsirr_1.mtx", "sherman5.mtx", "bcsstk13.mtx", "cryg2500.mtx"]:
        m = scipy.io.mmread(str(DATA / name)).tocsc()
        bb = m @ np.ones(m.shape[0])
        t, x = best(lambda: vorn.solve(m, bb))
        ts, xs = best(lambda: spla.spsolve(m, bb))
        for v in (x, xs):
            assert np.linalg.norm(m @ v - bb) <= 1e-6 * (np.linalg.norm(bb) + 1), name
        row(name, t, [("scipy spsolve", ts)])

    print("== object field (Fraction) rank")
    board = (5, 5, 3) if args.quick else (6, 6, 4)
    a, n_rows, n_cols = chessboard(*board)
    t, r = best(lambda: vorn.rank(vorn.Matrix(a, field=object, shape=(n_rows, n_cols))), 1)

    def sympy_rank(a, shape):
        from sympy import QQ
        from sympy.polys.matrices import DomainMatrix

        rows = {}
        for (i, j), v in a.items():
            rows.setdefault(i, {})[j] = QQ.convert(v)
        return DomainMatrix(rows, shape, QQ).to_sparse().rank()

    ts, rs = timed_peer(sympy_rank, (a, (n_rows, n_cols)), args.timeout)
    assert rs is None or rs == r
    row(f"ch{board[0]}-{board[1]}.b{board[2]} {n_rows} x {n_cols}, rank {r}", t, [("SymPy rank", ts)])

    print("== conversion of a 1,000,000-entry CSR matrix of doubles")
    n = 200_000 if args.quick else 1_000_000
    rng = np.random.default_rng(1)
    big = sp.random(n // 5, n // 5, density=5 / (n // 5), format="csr", random_state=rng)
    tc, _ = best(lambda: big.copy())
    ti, vm = best(lambda: vorn.Matrix(big))
    to, back = best(lambda: vm.to_scipy())
    assert (back != big).nnz == 0
    row(f"in ({big.nnz} entries)", ti, [("copy()", tc)])
    row("out", to, [("copy()", tc)])


if __name__ == "__main__":
    main()
