#!/usr/bin/env python3
"""Writes a Matrix Market array of random integers: a right-hand side for
vorn-solve whose exact solution is of full size (unrelated to A).

usage: random_rhs.py ROWS [COLS] [--seed S] [--max M] > b.mtx
ROWS may also be a matrix file, whose row count is then taken."""
import argparse
import random
import sys


def rows_of(arg):
    if arg.isdigit():
        return int(arg)
    with open(arg) as f:
        for line in f:
            if line.startswith('%'):
                continue
            return int(line.split()[0])
    raise SystemExit(f'{arg}: no size line')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('rows')
    ap.add_argument('cols', nargs='?', type=int, default=1)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--max', type=int, default=1000)
    args = ap.parse_args()
    n = rows_of(args.rows)
    rng = random.Random(args.seed)
    out = sys.stdout
    out.write('%%MatrixMarket matrix array integer general\n')
    out.write(f'{n} {args.cols}\n')
    # Column-major, as the format lays arrays out.
    for _ in range(n * args.cols):
        out.write(f'{rng.randint(-args.max, args.max)}\n')


if __name__ == '__main__':
    main()
